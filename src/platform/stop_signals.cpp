#include "platform/stop_signals.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace {

// Set once before the handlers are installed and never closed, so the handler never meets a closed
// or reused descriptor.
int signal_pipe[2] = {-1, -1};
int stopping = -1;  // a counter that nobody reads: readable for good once a signal came

void on_signal(int sig) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &byte, 1);
  const eventfd_t one = 1;
  n = ::write(stopping, &one, sizeof one);
  errno = saved_errno;
}

// Installs the handler for `sig`, unless whoever started the program asked for it to be ignored.
void catch_unless_ignored(int sig, const struct sigaction& action) {
  struct sigaction before {};
  if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) ::sigaction(sig, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
  if (signal_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signal_pipe) != 0) {
    return;
  }
  if (stopping < 0) stopping = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on; the signal is acted on by the main thread once it comes back to
  // its loop or to a way out. A write that waits for its reader watches `stopping` and gives up.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  // An interrupt and a hang-up (the terminal closed, the SSH link dropped) end the run the same way,
  // unless whoever started the program asked for them to be ignored: a script's job in the background,
  // whom the script's Ctrl-C must not end; nohup.
  catch_unless_ignored(SIGINT, action);
  catch_unless_ignored(SIGHUP, action);
}

void StopSignals::watch() {
  if (signal_pipe[0] < 0 || watching_ || QCoreApplication::instance() == nullptr) return;
  watching_ = true;
  // Owned by the application object, so it goes before the event dispatcher does.
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] {
    if (const int sig = received()) QCoreApplication::exit(128 + sig);
  });
}

int StopSignals::received() {
  unsigned char byte = 0;
  while (signal_pipe[0] >= 0 && ::read(signal_pipe[0], &byte, 1) == 1) {
    if (received_ == 0) received_ = byte;
  }
  return received_;
}

int StopSignals::stopping_fd() { return stopping; }
