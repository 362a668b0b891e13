#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <functional>

class QWidget;

// Places a top-level window's frame once more when the window manager has framed it. Until the
// window is shown Qt knows no frame, so a place set before puts the inside where the frame belongs,
// and the title bar can end up above the screen. The first event of the window, or of its platform
// window, that finds it shown with a frame puts the frame where `frame_place` says, once; later moves
// are the operator's.
class FramePlacer : public QObject {
 public:
  using FramePlace = std::function<QPoint(const QMargins& frame)>;

  // Owned by the window.
  FramePlacer(QWidget* window, FramePlace frame_place);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QWidget* window_;
  FramePlace frame_place_;
  bool placed_ = false;
};
