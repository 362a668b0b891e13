#include "platform/main_thread_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <stdexcept>

MainThreadWake::MainThreadWake(std::function<void()> on_wake, QObject* parent)
    : QObject(parent), on_wake_(std::move(on_wake)) {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("Cannot create the main thread's wake-up counter");
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &MainThreadWake::woken);
}

MainThreadWake::~MainThreadWake() {
  delete notifier_;
  ::close(fd_);
}

void MainThreadWake::wake() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and a full counter wakes the loop all the same.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void MainThreadWake::woken() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);  // back to zero
  if (on_wake_) on_wake_();
}
