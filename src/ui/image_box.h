#pragma once

#include <QImage>
#include <QWidget>

// A picture that is drawn on and shown as it is (the stand-in for an image control with a canvas).
class ImageBox : public QWidget {
  Q_OBJECT

 public:
  explicit ImageBox(QWidget* parent = nullptr);

  // The drawing surface; first made at the widget's size. Call update() after drawing.
  QImage& canvas();
  const QImage& picture() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};
