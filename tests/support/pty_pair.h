#pragma once

// A pseudo-terminal pair standing in for a serial line: the tool opens `path()`, the test plays the
// dongle on the master side.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "unheld_pty.h"

class PtyPair {
 public:
  enum class Slave {
    // Held open by the test and set raw: bytes pass unchanged, and the master stays usable while the
    // tool has the port closed.
    HeldRaw,
    // Closed at once and left as the driver made it: what the line holds later is what the tool set.
    Released,
  };

  explicit PtyPair(Slave slave = Slave::HeldRaw) {
    // Close-on-exec: a program the test starts must not hold the line too, or closing the master
    // would not hang up.
    if (!open_unheld_pty(master_, slave_)) return;
    char name[256] = {};
    if (ttyname_r(slave_, name, sizeof name) == 0) path_ = name;
    if (slave == Slave::HeldRaw) {
      termios tio{};
      tcgetattr(slave_, &tio);
      cfmakeraw(&tio);
      tcsetattr(slave_, TCSANOW, &tio);
    } else {
      close(slave_);
      slave_ = -1;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    close_master();
    if (slave_ >= 0) close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& path() const { return path_; }
  int master() const { return master_; }

  // Writes all of `bytes`, waiting whenever the line's buffer is full.
  void send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd fd{master_, POLLOUT, 0};
        ::poll(&fd, 1, 10);
      }
    }
  }

  // Waits until the tool has read every byte sent, polling up to `bound`; false when the bound passed
  // first. Needs the slave held by the test. Bytes written reach the slave's queue a little later;
  // poll on the slave moves them there first, so "nothing to read" means the tool has taken them.
  bool wait_until_read(std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      pollfd fd{slave_, POLLIN, 0};
      if (slave_ < 0 || ::poll(&fd, 1, 0) < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
      if ((fd.revents & POLLIN) == 0) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Whatever the tool has written so far, without waiting.
  std::vector<uint8_t> take() {
    std::vector<uint8_t> out;
    drain_into(out);
    return out;
  }
  void drain_into(std::vector<uint8_t>& out) {
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
  }

  // The dongle side hangs up: the tool's end of the line sees the loss.
  void close_master() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// A name of the test's own for a device: a symbolic link that the test can take away. Closing a
// pseudo-terminal is not enough to make its path fail to open, since a terminal that another test
// opens next may get the same number at once.
class DeviceLink {
 public:
  // `name` is the link's own name in a folder of its own; its bytes need not be UTF-8.
  explicit DeviceLink(const std::string& target, const std::string& name = "ttyDONGLE") {
    const std::string link = dir_.file(name);
    if (!dir_.path().empty() && symlink(target.c_str(), link.c_str()) == 0) path_ = link;
  }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  const std::string& path() const { return path_; }
  // From now on the name opens nothing.
  void remove() {
    if (!path_.empty()) unlink(path_.c_str());
  }

 private:
  ScratchDir dir_{"ombrix_link"};
  std::string path_;
};

// A device path that does not exist and that no other test uses: the serial port takes a lock named
// after the path before it opens, so tests running at once must not share one missing path.
inline std::string missing_device_path() { return "/dev/ombrix-missing-" + std::to_string(getpid()); }
