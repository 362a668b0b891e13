#pragma once

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string_view>

// Standard output (or error) shared by the main thread and the tick thread: each write reaches the
// descriptor whole, in one write where it can, before the next one starts, so lines of the two
// threads never interleave. A reader that reads slowly holds up the writer, and nothing is lost.
//
// A stop never waits for a reader: once the process is stopping (`process_stop_fd` readable, as the
// stop signals make it) or stop() was called, a write that would have to wait for the reader gives
// up, also one that waits already; what can go out without waiting still goes out. To wait for the
// reader and for a stop at once, the writes do not block: a pipe, FIFO or terminal is written through
// a description of its own, opened non-blocking (the descriptor's own flags are shared with whoever
// started the program and stay as they are); a socket with send() that does not wait. A regular file
// (its offset and O_APPEND kept) and anything else take a plain write, which does not wait for a
// reader.
class ConsoleOut {
 public:
  // `fd` is not owned and stays open as long as this object.
  explicit ConsoleOut(int fd = STDOUT_FILENO, int process_stop_fd = -1);
  ~ConsoleOut();
  ConsoleOut(const ConsoleOut&) = delete;
  ConsoleOut& operator=(const ConsoleOut&) = delete;

  void line(std::string_view text);  // the text and a line break, like puts
  void raw(std::string_view text);   // the text as it is, like printf("%s")

  // For good, from any thread: see above. A thread that waits to write returns at once.
  void stop();

 private:
  enum class Way { plain, nonblocking, socket, polled };

  void write_all(std::string_view text);
  ssize_t write_once(const char* data, size_t size);
  // Waits until the output takes bytes again (true) or a stop came first (false).
  bool wait_writable();

  std::mutex mutex_;
  int fd_;
  int own_fd_ = -1;  // the description of our own that `fd_` is, or -1
  Way way_ = Way::plain;
  int process_stop_fd_;
  int stop_fd_ = -1;  // readable once stop() was called
  std::atomic<bool> stopped_{false};
};
