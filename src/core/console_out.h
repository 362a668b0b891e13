#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

// Standard output shared by the main thread and the tick thread: each write reaches the stream whole
// and is flushed before the next one, so lines of the two threads never interleave.
class ConsoleOut {
 public:
  explicit ConsoleOut(std::FILE* stream = stdout) : stream_(stream) {}

  void line(std::string_view text);  // the text and a line break, like puts
  void raw(std::string_view text);   // the text as it is, like printf("%s")

 private:
  std::mutex mutex_;
  std::FILE* stream_;
};
