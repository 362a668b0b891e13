#pragma once

#include <QColor>
#include <QWidget>

// A filled circle with a black outline: the port indicator.
class ShapeCircle : public QWidget {
  Q_OBJECT

 public:
  explicit ShapeCircle(QWidget* parent = nullptr) : QWidget(parent) {}

  void setBrushColor(const QColor& colour);
  QColor brushColor() const { return brush_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor brush_ = Qt::white;
};
