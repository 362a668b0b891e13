// Placing a window's frame once the window manager has framed it, on Qt's offscreen platform: there
// a window has a frame from its first showing unless it asks for none, so a frameless window shown
// first and framed afterwards stands for a window that a window manager frames after it appeared.
#include "ui/frame_placer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

namespace {

QPoint frame_corner(const QWidget& window) { return window.windowHandle()->frameGeometry().topLeft(); }

TEST(FramePlacerTest, PlacesTheFrameWhenItComesThenLeavesTheWindowToTheOperator) {
  QWidget window;
  window.resize(200, 100);
  window.setWindowFlag(Qt::FramelessWindowHint);
  QMargins seen(-1, -1, -1, -1);
  new FramePlacer(&window, [&seen](const QMargins& frame) {
    seen = frame;
    return QPoint(10, 10);
  });
  window.move(40, 50);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(frame_corner(window), QPoint(40, 50)) << "placed without a frame";

  // The frame comes: the platform window is made again, now with a frame.
  window.setWindowFlag(Qt::FramelessWindowHint, false);
  window.windowHandle()->destroy();
  window.show();
  QCoreApplication::processEvents();
  const QMargins frame = window.windowHandle()->frameMargins();
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(seen, frame);
  EXPECT_EQ(frame_corner(window), QPoint(10, 10));
  EXPECT_EQ(window.windowHandle()->position(), QPoint(10 + frame.left(), 10 + frame.top()));

  // Once only: the operator's move stays.
  window.move(300, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame_corner(window), QPoint(300, 200));
}

TEST(FramePlacerTest, AHiddenWindowIsNotPlaced) {
  QWidget window;
  window.resize(200, 100);
  bool placed = false;
  new FramePlacer(&window, [&placed](const QMargins&) {
    placed = true;
    return QPoint(10, 10);
  });
  window.move(40, 50);
  window.winId();  // a platform window, framed, but never shown
  QCoreApplication::processEvents();
  EXPECT_FALSE(placed);
}

}  // namespace
