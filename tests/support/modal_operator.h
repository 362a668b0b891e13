#pragma once

// Plays the operator in front of modal windows: every few milliseconds looks at the window on top
// and hands it to `act`. act runs from the event loop, not inside the timer, because it may run a
// nested loop (a message box inside a dialog's OK) in which the timer must go on firing.
#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

class ModalOperator {
 public:
  explicit ModalOperator(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* top = QApplication::activeModalWidget();
      if (top == nullptr || pending_) return;
      pending_ = true;
      QMetaObject::invokeMethod(
          top,
          [this, top] {
            pending_ = false;
            act_(top);
          },
          Qt::QueuedConnection);
    });
    timer_.start();
  }

 private:
  std::function<void(QWidget*)> act_;
  QTimer timer_;
  bool pending_ = false;
};
