#include "ui/frame_placer.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

FramePlacer::FramePlacer(QWidget* window, FramePlace frame_place)
    : QObject(window), window_(window), frame_place_(std::move(frame_place)) {
  window_->installEventFilter(this);
}

bool FramePlacer::eventFilter(QObject* watched, QEvent* event) {
  if (placed_) return false;
  QWindow* platform_window = window_->windowHandle();
  if (platform_window == nullptr || !window_->isVisible()) return false;
  // A window manager that frames the window without moving its inside gives the widget no event,
  // and the widget's own idea of its frame can stay the old one: the platform window sees the frame
  // come (an expose after the reparenting) and knows its margins.
  if (watched == window_ && event->type() == QEvent::Show) platform_window->installEventFilter(this);
  if (platform_window->frameMargins().isNull()) return false;
  placed_ = true;
  // After the event, so that a showing still under way does not put its own place over this one.
  QMetaObject::invokeMethod(this, &FramePlacer::place, Qt::QueuedConnection);
  return false;
}

void FramePlacer::place() {
  QWindow* platform_window = window_->windowHandle();
  if (platform_window == nullptr) return;
  const QMargins frame = platform_window->frameMargins();
  // The inside goes where the frame leaves it: asking for the frame's own place would leave it to the
  // window manager's reading of the window's gravity, which twm gets wrong by its border width.
  platform_window->setPosition(frame_place_(frame) + QPoint(frame.left(), frame.top()));
}
