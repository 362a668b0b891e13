/*
 * Paints a centred, antialiased circle in the chosen colour with a black outline.
 */
#include "ui/shape_circle.h"

#include <QPainter>

void ShapeCircle::setBrushColor(const QColor& colour) {
  brush_ = colour;
  update();
}

void ShapeCircle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(brush_);
  // One less than the smaller side keeps the outline inside the widget. For example, a 20×30
  // widget draws side 19 at (0, 5).
  const int side = std::min(width(), height()) - 1;
  painter.drawEllipse((width() - side) / 2, (height() - side) / 2, side, side);
}
