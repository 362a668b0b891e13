#pragma once

#include <cstdio>
#include <string>

#include "core/console_out.h"

// Catches what the tool writes to its standard output, in a temporary file: a real FILE*, so the
// console's own write-and-flush path is the one under test.
class CapturedConsole {
 public:
  CapturedConsole() : file_(std::tmpfile()), console_(file_) {}
  ~CapturedConsole() { std::fclose(file_); }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  ConsoleOut& console() { return console_; }

  // Everything written so far; later writes go on at the end.
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    for (int c; (c = std::fgetc(file_)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  std::FILE* file_;
  ConsoleOut console_;
};
