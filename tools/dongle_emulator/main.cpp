// A stand-in for the radio dongle on a pseudo-terminal, for end-to-end tests and for trying the
// tool without hardware. Single-threaded: one ppoll loop reads requests, writes paced replies and
// notices SIGINT/SIGTERM (blocked everywhere but inside ppoll, so no wake-up is lost).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dongle.h"
#include "emulator_options.h"
#include "hex_bytes.h"
#include "reply_pacer.h"
#include "unheld_pty.h"

using namespace dongle_emu;
using Clock = std::chrono::steady_clock;

namespace {

// Set by the handler and read only between ppoll calls, because the stop signals are unblocked
// only inside ppoll.
volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

// Bounds the reply queue, so a tool that stops reading makes replies overflow instead of letting
// memory grow.
constexpr std::size_t kOutputCapacity = 256 * 1024;
constexpr std::size_t kStdinLineMax = 4096;
// The longest a requested close waits for the tool to read the remaining bytes.
constexpr auto kCloseDrainLimit = std::chrono::seconds(2);
constexpr auto kSettle = std::chrono::milliseconds(10);

class Emulator : public LinkSink {
 public:
  // 10'000'000'000 / baud nanoseconds per byte: baud 115200 gives 86805 ns. Baud 0 gives 0, so
  // bytes are due at once.
  Emulator(const EmulatorOptions& options, std::FILE* log)
      : options_(options),
        log_(log),
        pacer_(options.baud ? std::chrono::nanoseconds(10'000'000'000LL / options.baud) : std::chrono::nanoseconds(0),
               options.byte_by_byte, std::chrono::microseconds(options.byte_gap_us), kOutputCapacity),
        dongle_(options, *this) {}

  // A reply the pacer refuses is dropped whole, counted, and logged as OVERFLOW; nothing of it is
  // queued.
  void transmit(const Bytes& bytes) override {
    if (!pacer_.push(bytes, Clock::now())) {
      ++overflowed_;
      record("OVERFLOW", bytes.data(), bytes.size());
    }
  }

  void record(const char* tag, const std::uint8_t* data, std::size_t size) override {
    if (!log_) return;
    std::fprintf(log_, "%s %s\n", tag, format_hex_bytes(data, size).c_str());
    std::fflush(log_);
  }

  void validation_arrived() override { write_image(); }

  void write_image() {
    ImageStore& image = dongle_.image();
    // With no output path the image is never marked written, so the call in main after the run
    // returns here again.
    if (options_.image_out.empty()) return;
    const std::string part = options_.image_out + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    bool ok = f != nullptr;
    // An empty image still produces an empty file.
    if (ok && image.size() > 0) ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (f && std::fclose(f) != 0) ok = false;
    // Renamed into place so that a reader never sees half a file.
    if (ok) ok = std::rename(part.c_str(), options_.image_out.c_str()) == 0;
    if (!ok)
      std::fprintf(stderr, "dongle_emulator: cannot write %s: %s\n", options_.image_out.c_str(), std::strerror(errno));
    // The image is marked written even after a failure, so main's final image_dirty check does not
    // retry it.
    image.mark_written();
  }

  int run(int master, int slave, int stdin_fd, const sigset_t& run_mask);

  void print_stats() const {
    std::printf("stats: rx_bytes=%llu rx_packets=%llu tx_bytes=%llu tx_packets=%llu dropped=%llu\n",
                static_cast<unsigned long long>(rx_bytes_), static_cast<unsigned long long>(dongle_.packets_received()),
                static_cast<unsigned long long>(tx_bytes_), static_cast<unsigned long long>(dongle_.replies_sent()),
                static_cast<unsigned long long>(dongle_.replies_dropped()));
    std::fflush(stdout);
  }

  bool image_dirty() const { return dongle_.image().dirty(); }

 private:
  // Writes what is due; false when the device refused with an error other than "full".
  bool flush_due(int master, Clock::time_point now, bool& blocked);
  void take_stdin(int fd, bool& open);

  const EmulatorOptions& options_;
  std::FILE* log_;
  ReplyPacer pacer_;
  Dongle dongle_;
  std::uint64_t rx_bytes_ = 0;
  std::uint64_t tx_bytes_ = 0;
  std::uint64_t overflowed_ = 0;
  Clock::time_point last_write_{};
  int drained_looks_ = 0;
  std::string stdin_line_;
  bool stdin_line_too_long_ = false;
};

// Takes due bytes in chunks of up to 4096, writes them and consumes only what write accepted, so a
// short write leaves the rest at the front. EAGAIN sets blocked, and run then waits for POLLOUT
// instead of the next due time.
bool Emulator::flush_due(int master, Clock::time_point now, bool& blocked) {
  blocked = false;
  std::uint8_t buf[4096];
  for (;;) {
    std::size_t n = pacer_.take_due(now, buf, sizeof buf);
    if (n == 0) return true;
    ssize_t w = ::write(master, buf, n);
    if (w > 0) {
      pacer_.consume(static_cast<std::size_t>(w), now);
      tx_bytes_ += static_cast<std::uint64_t>(w);
      // Read by the close logic, which waits kSettle after the last write before it looks at the
      // slave's queue.
      last_write_ = now;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      blocked = true;
      return true;
    }
    return false;
  }
}

// stdin_line_ keeps a partial line between calls, so a line split across reads is put back
// together.
void Emulator::take_stdin(int fd, bool& open) {
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  // n == 0 (end of input) or any other error stops the polling of stdin for the rest of the run.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    open = false;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    char c = buf[i];
    if (c != '\n') {
      // An overlong line is read on to its newline and then dropped whole, not cut short.
      if (stdin_line_.size() < kStdinLineMax) {
        stdin_line_.push_back(c);
      } else {
        stdin_line_too_long_ = true;
      }
      continue;
    }
    if (stdin_line_too_long_) {
      std::fprintf(stderr, "dongle_emulator: stdin line longer than %zu characters ignored\n", kStdinLineMax);
    } else if (stdin_line_.find_first_not_of(" \t\r") != std::string::npos) {
      if (auto bytes = parse_hex_bytes(stdin_line_)) {
        record("INJ", bytes->data(), bytes->size());
        transmit(*bytes);
      } else {
        std::fprintf(stderr, "dongle_emulator: not hex bytes: %s\n", stdin_line_.c_str());
      }
    }
    stdin_line_.clear();
    stdin_line_too_long_ = false;
  }
}

// Past times clamp to zero so ppoll returns at once. A wake 1.5 s away gives {1, 500000000}.
timespec until(Clock::time_point now, Clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when - now).count();
  if (ns < 0) ns = 0;
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Each pass runs the steps in order: expire, key report, flush, close check, choose a wake time,
// ppoll, then read. Returns 0 on a stop signal or a finished close, and 1 on terminal or poll
// errors.
int Emulator::run(int master, int slave, int stdin_fd, const sigset_t& run_mask) {
  bool stdin_open = stdin_fd >= 0;
  std::optional<Clock::time_point> close_deadline;
  const auto key_period = std::chrono::milliseconds(options_.key_every_ms);
  std::optional<Clock::time_point> next_key;
  // The first key report goes out one period after start.
  if (options_.key_every_ms > 0) next_key = Clock::now() + key_period;
  while (!g_stop) {
    Clock::time_point now = Clock::now();
    dongle_.expire(now);
    // Key reports stop once a close is requested, so the close can drain.
    if (next_key && now >= *next_key && !dongle_.close_requested()) {
      record("INJ", options_.key_report.data(), options_.key_report.size());
      transmit(options_.key_report);
      // Keeps the rate; after a stall it starts afresh instead of sending the missed reports at once.
      *next_key += key_period;
      if (*next_key < now) *next_key = now + key_period;
    }

    bool blocked = false;
    if (!flush_due(master, now, blocked)) {
      std::fprintf(stderr, "dongle_emulator: write to the terminal failed: %s\n", std::strerror(errno));
      return 1;
    }
    if (dongle_.close_requested()) {
      // The deadline is set on the first pass after the request and is never moved.
      if (!close_deadline) close_deadline = now + kCloseDrainLimit;
      if (now >= *close_deadline) return 0;
      // A hang-up discards what the tool has not read yet: close once it has taken every byte,
      // seen on two looks a settle period apart (written bytes reach the slave's queue a little later).
      if (pacer_.empty() && now >= last_write_ + kSettle) {
        int unread = 0;
        // A failed ioctl counts as drained, so the close cannot hang on it.
        if (::ioctl(slave, FIONREAD, &unread) != 0 || unread == 0) {
          // The first drained look only counts; the second one in a row closes.
          if (drained_looks_ >= 1) return 0;
          ++drained_looks_;
        } else {
          // Bytes still unread reset the count, so both looks must be drained and consecutive.
          drained_looks_ = 0;
        }
      }
    }

    std::optional<Clock::time_point> wake;
    auto earliest = [&wake](std::optional<Clock::time_point> t) {
      if (t && (!wake || *t < *wake)) wake = t;
    };
    // While blocked, a due time already in the past would make ppoll return at once and spin, so
    // the wait is for POLLOUT instead.
    if (!blocked) earliest(pacer_.next_due());
    earliest(dongle_.frame_deadline());
    earliest(close_deadline);
    if (!dongle_.close_requested()) earliest(next_key);
    // During a close with nothing queued, the loop wakes after the settle period to look at the
    // slave's queue again.
    if (dongle_.close_requested() && pacer_.empty()) earliest(now + kSettle);

    pollfd fds[2];
    nfds_t nfds = 0;
    short events = 0;
    // Requests are no longer read once a close is requested.
    if (!dongle_.close_requested()) events |= POLLIN;
    if (blocked) events |= POLLOUT;
    // The master is always fds[0]; stdin, when polled, is fds[1].
    fds[nfds++] = {master, events, 0};
    const bool poll_stdin = stdin_open && !dongle_.close_requested();
    if (poll_stdin) fds[nfds++] = {stdin_fd, POLLIN, 0};

    timespec timeout{};
    if (wake) timeout = until(now, *wake);
    // With no wake time, ppoll waits until a descriptor is ready or a stop signal arrives.
    // run_mask unblocks SIGINT and SIGTERM only for this call.
    int ready = ::ppoll(fds, nfds, wake ? &timeout : nullptr, &run_mask);
    if (ready < 0) {
      // The signal case: the loop condition then sees g_stop.
      if (errno == EINTR) continue;
      std::fprintf(stderr, "dongle_emulator: poll failed: %s\n", std::strerror(errno));
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      std::uint8_t buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        rx_bytes_ += static_cast<std::uint64_t>(n);
        // A fresh time is taken because ppoll may have slept well past `now`.
        dongle_.receive(buf, static_cast<std::size_t>(n), Clock::now());
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        std::fprintf(stderr, "dongle_emulator: the terminal went away\n");
        return 1;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Not expected while the emulator holds the slave open; leave rather than spin.
      std::fprintf(stderr, "dongle_emulator: the terminal hung up\n");
      return 1;
    }
    // fds[1] is read only when it was filled in on this pass.
    if (poll_stdin && fds[1].revents) take_stdin(stdin_fd, stdin_open);
  }
  return 0;
}

// cfmakeraw turns off echo and line editing, so bytes pass through unchanged in both directions.
bool make_raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

// Exits with 0 after help or a normal end, 2 for bad options, and 1 for setup, terminal or poll
// failures.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseResult parsed = parse_options(args);
  if (parsed.kind == ParseResult::Kind::help) {
    std::fputs(usage_text("dongle_emulator").c_str(), stdout);
    return 0;
  }
  if (parsed.kind == ParseResult::Kind::error) {
    std::fprintf(stderr, "dongle_emulator: %s\nTry 'dongle_emulator --help'.\n", parsed.error.c_str());
    return 2;
  }
  const EmulatorOptions& options = parsed.options;

  std::FILE* log = nullptr;
  if (!options.log_path.empty()) {
    log = std::fopen(options.log_path.c_str(), "a");
    if (!log) {
      std::fprintf(stderr, "dongle_emulator: cannot open %s: %s\n", options.log_path.c_str(), std::strerror(errno));
      return 1;
    }
  }

  // SIGINT/SIGTERM stay blocked except while ppoll waits.
  sigset_t stop_signals, run_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The mask in force before is saved into run_mask and the two signals are removed from it, so
  // ppoll runs with the old mask and both signals deliverable.
  sigprocmask(SIG_BLOCK, &stop_signals, &run_mask);
  sigdelset(&run_mask, SIGINT);
  sigdelset(&run_mask, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Ignored so that a failing write returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  int master = -1, slave = -1;
  if (!open_unheld_pty(master, slave)) {
    std::fprintf(stderr, "dongle_emulator: openpty failed: %s\n", std::strerror(errno));
    return 1;
  }
  char name[256];
  // The master is non-blocking so that flush_due sees EAGAIN when the terminal is full.
  if (!make_raw(master) || !make_raw(slave) || ptsname_r(master, name, sizeof name) != 0 ||
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "dongle_emulator: cannot set up the terminal: %s\n", std::strerror(errno));
    return 1;
  }

  // The slave's name is printed on stdout for the tool or the tests to open.
  std::printf("%s\n", name);
  std::fflush(stdout);

  int stdin_fd = -1;
  // Left blocking: the descriptor may be shared with a shell, and reads only follow POLLIN.
  if (options.stdin_inject) stdin_fd = STDIN_FILENO;

  Emulator emulator(options, log);
  int status = emulator.run(master, slave, stdin_fd, run_mask);

  // Catches an image that changed after its last write, or that no validation ever wrote.
  if (emulator.image_dirty()) emulator.write_image();
  // Closing the master is what the tool sees as the device going away; the slave kept it alive.
  ::close(master);
  ::close(slave);
  // Printed after the terminal is closed, so the counters are final.
  if (options.stats) emulator.print_stats();
  if (log) std::fclose(log);
  return status;
}
