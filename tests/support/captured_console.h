#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/console_out.h"

// Catches what the tool writes to its standard output, in a temporary file: a real descriptor, so
// the console's own write path is the one under test.
class CapturedConsole {
 public:
  CapturedConsole() : file_(std::tmpfile()), console_(fileno(file_)) {}
  ~CapturedConsole() { std::fclose(file_); }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  ConsoleOut& console() { return console_; }

  // Everything written so far; later writes go on at the end.
  std::string text() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = pread(fileno(file_), buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  std::FILE* file_;
  ConsoleOut console_;
};
