#include "core/console_out.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// A description of our own of the pipe, FIFO or terminal that `fd` is, which does not block; -1 when
// it cannot be had (no /proc, a pipe of another user, a terminal in exclusive mode).
int open_own_description(int fd, const struct stat& is) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat got {};
  if (::fstat(own, &got) != 0 || got.st_dev != is.st_dev || got.st_ino != is.st_ino) {
    ::close(own);
    return -1;
  }
  return own;
}

}  // namespace

ConsoleOut::ConsoleOut(int fd, int process_stop_fd) : fd_(fd), process_stop_fd_(process_stop_fd) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct stat is {};
  if (::fstat(fd, &is) != 0) return;
  if (S_ISSOCK(is.st_mode)) {
    way_ = Way::socket;
  } else if (S_ISFIFO(is.st_mode) || (S_ISCHR(is.st_mode) && ::isatty(fd) == 1)) {
    // Never O_NONBLOCK on `fd` itself: its description is the shell's too, and whoever else shares it
    // would see writes fail.
    own_fd_ = open_own_description(fd, is);
    way_ = own_fd_ >= 0 ? Way::nonblocking : Way::polled;
  }
}

ConsoleOut::~ConsoleOut() {
  if (own_fd_ >= 0) ::close(own_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void ConsoleOut::line(std::string_view text) {
  std::string whole;
  whole.reserve(text.size() + 1);
  whole.append(text);
  whole.push_back('\n');
  std::lock_guard lock(mutex_);
  write_all(whole);
}

void ConsoleOut::raw(std::string_view text) {
  std::lock_guard lock(mutex_);
  write_all(text);
}

void ConsoleOut::stop() {
  stopped_.store(true);
  if (stop_fd_ >= 0) {
    const eventfd_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  }
}

void ConsoleOut::write_all(std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    if (way_ == Way::polled && !wait_writable()) return;
    const ssize_t n = write_once(data, left);
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN also where the descriptor itself was made non-blocking by someone who shares it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable()) continue;
    // A stop, or a reader that went away (a broken pipe, a terminal hung up): the rest is lost.
    return;
  }
}

ssize_t ConsoleOut::write_once(const char* data, size_t size) {
  switch (way_) {
    case Way::nonblocking:
      return ::write(own_fd_, data, size);
    case Way::socket:
      return ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::polled:
      // A pipe that has room takes this much without waiting (unless another writer fills it first).
      return ::write(fd_, data, std::min<size_t>(size, PIPE_BUF));
    case Way::plain:
      break;
  }
  return ::write(fd_, data, size);
}

bool ConsoleOut::wait_writable() {
  pollfd fds[3] = {{own_fd_ >= 0 ? own_fd_ : fd_, POLLOUT, 0},
                   {process_stop_fd_, POLLIN, 0},  // poll passes over a negative descriptor
                   {stop_fd_, POLLIN, 0}};
  for (;;) {
    // Without the counter (no descriptor was left for it) stop() is seen at the next look.
    const int timeout_ms = stopped_.load() ? 0 : (stop_fd_ < 0 ? 100 : -1);
    const int ready = ::poll(fds, 3, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The output first: what it takes now still goes out after a stop. An error or a hang-up is told
    // by the write that follows.
    if (fds[0].revents != 0) return true;
    if (stopped_.load() || fds[1].revents != 0 || fds[2].revents != 0) return false;
  }
}
