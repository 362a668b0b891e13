// The console's writes on the outputs a run meets: a reader that reads slowly gets every line, whole
// and in order; a stop ends a write that waits for the reader, and what fits still goes out after it.
#include "core/console_out.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "param_name.h"
#include "scratch_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

enum class Kind { pipe, fifo, socket, terminal };

// An output of one kind: the console writes `write_fd`, the test reads `read_fd` (non-blocking).
class Output {
 public:
  Output(Kind kind, const ScratchDir& dir) : kind_(kind) {
    int fds[2] = {-1, -1};
    switch (kind) {
      case Kind::pipe:
        if (pipe2(fds, O_CLOEXEC) == 0) {
          read_fd_ = fds[0];
          write_fd_ = fds[1];
        }
        break;
      case Kind::fifo: {
        const std::string path = dir.path() + "/out";
        if (mkfifo(path.c_str(), 0600) == 0) {
          read_fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          write_fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        }
        break;
      }
      case Kind::socket:
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
          write_fd_ = fds[0];
          read_fd_ = fds[1];
        }
        break;
      case Kind::terminal:
        if (openpty(&read_fd_, &write_fd_, nullptr, nullptr, nullptr) == 0) {
          // Bytes pass unchanged: a line break stays one byte.
          termios tio{};
          tcgetattr(write_fd_, &tio);
          cfmakeraw(&tio);
          tcsetattr(write_fd_, TCSANOW, &tio);
        }
        break;
    }
    if (read_fd_ >= 0) fcntl(read_fd_, F_SETFL, fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Output() {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool ok() const { return read_fd_ >= 0 && write_fd_ >= 0; }
  int write_fd() const { return write_fd_; }

  // Stalls the output: a terminal is paused as by Ctrl-S; anything else is filled with '.' until it
  // takes no more, through a description of the test's own that does not block (the console's
  // descriptor keeps its flags). Gives the number of bytes written.
  size_t stall() {
    if (kind_ == Kind::terminal) {
      tcflow(write_fd_, TCOOFF);
      return 0;
    }
    int own = -1;
    if (kind_ != Kind::socket) {
      own = open(("/proc/self/fd/" + std::to_string(write_fd_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (own < 0) return 0;
    }
    auto put = [&](const std::string& bytes) {
      return kind_ == Kind::socket ? send(write_fd_, bytes.data(), bytes.size(), MSG_DONTWAIT)
                                   : write(own, bytes.data(), bytes.size());
    };
    size_t filled = 0;
    for (const std::string& chunk : {std::string(512, '.'), std::string(1, '.')}) {
      for (ssize_t n; (n = put(chunk)) > 0;) filled += static_cast<size_t>(n);
    }
    if (own >= 0) close(own);
    return filled;
  }

  // Whether the output is stalled now (the console's writes would wait).
  bool stalled() const {
    pollfd fd{write_fd_, POLLOUT, 0};
    return poll(&fd, 1, 0) == 0;
  }

  // Waits until the output takes bytes again, 30 s at most.
  bool wait_writable() const {
    pollfd fd{write_fd_, POLLOUT, 0};
    return poll(&fd, 1, 30000) == 1;
  }

  // Reads until `count` bytes have come, or 30 s passed; gives what came. A paused terminal goes on
  // first, as by Ctrl-Q.
  std::string read(size_t count) {
    if (kind_ == Kind::terminal) tcflow(write_fd_, TCOON);
    std::string got;
    const auto deadline = Clock::now() + 30s;
    while (got.size() < count && Clock::now() < deadline) {
      pollfd fd{read_fd_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(read_fd_, buf, std::min(sizeof buf, count - got.size()));
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  Kind kind_;
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Whether thread `tid` of this process sleeps (in a wait, here the console's wait for its reader).
bool asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// A thread that writes through a console, whose wait for the reader the test can see.
class Writer {
 public:
  explicit Writer(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          tid_ = static_cast<pid_t>(syscall(SYS_gettid));
          work();
          done_ = true;
        }) {}
  ~Writer() { thread_.join(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Polls until the writer sleeps in its wait for the reader or has done, 30 s at most; true when it
  // waits.
  bool waits() const {
    const auto deadline = Clock::now() + 30s;
    while ((tid_ == 0 || !asleep(tid_)) && !done_ && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return !done_;
  }
  // Polls until the writer has done, 30 s at most.
  bool finishes() const {
    const auto deadline = Clock::now() + 30s;
    while (!done_ && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return done_;
  }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;  // last: starts once the rest is set
};

std::string numbered_line(char who, int i) {
  char text[64];
  std::snprintf(text, sizeof text, "%c %05d the quick brown fox jumps over the lazy dog", who, i);
  return text;
}

struct KindCase {
  const char* name;
  Kind kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ConsoleOutKindTest : public ::testing::TestWithParam<KindCase> {
 protected:
  ScratchDir dir_{"console_out"};
  Output out_{GetParam().kind, dir_};
};

// The output starts stalled: both writers wait for the reader before their first line goes out. The
// descriptor's own flags, which whoever started the program shares, stay as they were.
TEST_P(ConsoleOutKindTest, SlowReaderGetsEveryLineWholeAndInOrder) {
  ASSERT_TRUE(out_.ok());
  const int flags = fcntl(out_.write_fd(), F_GETFL);
  ConsoleOut console(out_.write_fd());
  const size_t filler = out_.stall();
  ASSERT_TRUE(out_.stalled());

  constexpr int kLines = 1500;
  auto write_lines = [&console](char who) {
    return [&console, who] {
      for (int i = 0; i < kLines; ++i) console.line(numbered_line(who, i));
    };
  };
  const size_t line_size = numbered_line('a', 0).size() + 1;
  std::string got;
  {
    Writer tick(write_lines('a'));
    Writer main_thread(write_lines('b'));
    // One of them waits for the reader, the other for the first to be done with its line.
    EXPECT_TRUE(tick.waits() || main_thread.waits()) << "nobody waited for the reader";
    got = out_.read(filler + 2 * kLines * line_size);
  }

  ASSERT_EQ(got.size(), filler + 2 * kLines * line_size) << "lines lost";
  EXPECT_EQ(got.find_first_not_of('.'), filler);
  int next[2] = {0, 0};
  for (size_t at = filler; at < got.size(); at += line_size) {
    const std::string line = got.substr(at, line_size - 1);
    const int who = line[0] == 'a' ? 0 : 1;
    ASSERT_EQ(line, numbered_line(line[0], next[who])) << "at byte " << at;
    ASSERT_EQ(got[at + line_size - 1], '\n');
    ++next[who];
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
  EXPECT_EQ(fcntl(out_.write_fd(), F_GETFL), flags);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConsoleOutKindTest,
                         ::testing::Values(KindCase{"pipe", Kind::pipe}, KindCase{"fifo", Kind::fifo},
                                           KindCase{"socket", Kind::socket}, KindCase{"terminal", Kind::terminal}),
                         NameField());

// ---- stops ----

struct StopCase {
  const char* name;
  Kind kind;
  bool process_wide;  // the stop comes through the process's descriptor (a signal), else stop()
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ConsoleOutStopTest : public ::testing::TestWithParam<StopCase> {
 protected:
  ConsoleOutStopTest() : stopping_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ConsoleOutStopTest() override { close(stopping_); }

  void stop(ConsoleOut& console) {
    if (GetParam().process_wide) {
      eventfd_write(stopping_, 1);
    } else {
      console.stop();
    }
  }

  ScratchDir dir_{"console_out"};
  Output out_{GetParam().kind, dir_};
  int stopping_;
};

// A write that waits for a reader who never comes ends at the stop, and leaves nothing of its line;
// once the reader has read, a line that fits goes out whole, and nothing waits any more.
TEST_P(ConsoleOutStopTest, EndsAWriteThatWaitsAndWhatFitsStillGoesOut) {
  ASSERT_TRUE(out_.ok());
  ConsoleOut console(out_.write_fd(), stopping_);
  const size_t filler = out_.stall();
  ASSERT_TRUE(out_.stalled());
  {
    Writer writer([&console] { console.line("never read"); });
    EXPECT_TRUE(writer.waits()) << "the write did not wait for the reader";
    stop(console);
    if (!writer.finishes()) {
      out_.read(filler + 11);  // lets the writer go, so that the test can end
      FAIL() << "the write still waits for its reader after the stop";
    }
  }

  ASSERT_EQ(out_.read(filler).size(), filler);
  ASSERT_TRUE(out_.wait_writable());
  console.line("fits");
  EXPECT_EQ(out_.read(5), "fits\n") << "the line after the stop, and nothing of the dropped one before it";
  out_.stall();
  console.line("waits no more");  // returns at once
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ConsoleOutStopTest,
    ::testing::Values(StopCase{"pipe", Kind::pipe, false}, StopCase{"pipe_signal", Kind::pipe, true},
                      StopCase{"fifo", Kind::fifo, false}, StopCase{"fifo_signal", Kind::fifo, true},
                      StopCase{"socket", Kind::socket, false}, StopCase{"socket_signal", Kind::socket, true},
                      StopCase{"terminal", Kind::terminal, false}, StopCase{"terminal_signal", Kind::terminal, true}),
    NameField());

// ---- regular files ----

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file is written where its descriptor stands, as `>>` and `>` leave it: the console's lines and
// another writer's through the same descriptor follow each other, and appending stays appending.
TEST(ConsoleOutTest, FileIsWrittenAtItsDescriptorsOffset) {
  ScratchDir dir("console_out");
  const std::string appended = dir.path() + "/appended.log";
  std::ofstream(appended) << "before\n";
  const std::string truncated = dir.path() + "/truncated.log";
  for (const auto& [path, flags] : {std::pair{appended, O_APPEND}, std::pair{truncated, O_CREAT | O_TRUNC}}) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0600);
    ASSERT_GE(fd, 0);
    {
      ConsoleOut console(fd);
      console.line("one");
      ASSERT_EQ(write(fd, "two\n", 4), 4);
      console.raw("three");
      console.stop();
      console.line("");
    }
    close(fd);
  }
  EXPECT_EQ(contents(appended), "before\none\ntwo\nthree\n");
  EXPECT_EQ(contents(truncated), "one\ntwo\nthree\n");
}

}  // namespace
