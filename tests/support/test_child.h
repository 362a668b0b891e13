#pragma once

// A child process of a test: once the test has failed, whatever the child wrote to its standard output
// and standard error is shown with the failure, whichever check failed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"

class TestChild : public ChildProcess {
 public:
  TestChild(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            ChildStreams streams = {})
      : ChildProcess(program, args, env, streams), program_(program) {}
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  ~TestChild() {
    if (!::testing::Test::HasFailure() || !started()) return;
    // Ended here rather than by the base, so that what it wrote last is read to the end first.
    if (!exited()) signal(SIGKILL);
    wait_exit(std::chrono::seconds(5));
    ADD_FAILURE() << "the test failed; what " << program_ << " (pid " << pid() << ") wrote:\n"
                  << "--- standard output ---\n"
                  << visible(out()) << "\n--- standard error ---\n"
                  << visible(err()) << "\n--- end ---";
  }

 private:
  // Control characters written out, so that "\r process = ..." does not hide the line before it.
  static std::string visible(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (c == '\n' || c == '\t' || c >= 0x20) {
        out += static_cast<char>(c);
      } else {
        char code[8];
        std::snprintf(code, sizeof code, c == '\r' ? "\\r" : "\\x%02X", c);
        out += code;
      }
    }
    return out;
  }

  std::string program_;
};
