#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Wakes the main thread from any thread without calling into the toolkit on the waking thread: a
// kernel counter (eventfd) that the main thread's event loop watches. The callback runs on the main
// thread once for any number of wakes made since it last ran, and sees everything the waking thread
// wrote before its wake (the kernel orders the write and the read, and thread checkers see that).
class MainThreadWake : public QObject {
  Q_OBJECT

 public:
  // Made on the main thread.
  explicit MainThreadWake(std::function<void()> on_wake, QObject* parent = nullptr);
  ~MainThreadWake() override;
  MainThreadWake(const MainThreadWake&) = delete;
  MainThreadWake& operator=(const MainThreadWake&) = delete;

  // Any thread; never waits.
  void wake();

 private:
  void woken();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::function<void()> on_wake_;
};
