/*
 * A widget that shows a white RGB32 picture, made at the widget's size on first use.
 */
#include "ui/image_box.h"

#include <QPainter>

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QImage& ImageBox::canvas() {
  if (image_.isNull()) {
    image_ = QImage(size(), QImage::Format_RGB32);
    image_.fill(Qt::white);
  }
  return image_;
}

void ImageBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Opaque painting skips the background, so nothing drawn yet still needs a fill.
  if (image_.isNull()) {
    painter.fillRect(rect(), palette().window());
    return;
  }
  painter.drawImage(0, 0, image_);
}
