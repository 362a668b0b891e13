#pragma once

// Runs the main thread's event loop until a condition holds or a generous bound passes, for tests
// that wait on the port, the window queue or a child process. False when the bound passed first.
#include <QCoreApplication>
#include <chrono>
#include <functional>

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}
