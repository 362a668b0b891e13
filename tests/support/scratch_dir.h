#pragma once

// A folder of the test's own in the temporary folder (gtest's TempDir(): TEST_TMPDIR, else TMPDIR,
// else /tmp), removed with everything in it when the ScratchDir goes, whether the test passed or
// failed. A failed test says on standard error where its files were; with OMBRIX_KEEP_TEST_FILES=1
// in the environment they stay there for a look.
//
// Every file a test makes goes in one of these. Declare it before the child processes and objects
// that write into it: members go in reverse order, so those are gone (children killed and reaped)
// before the folder is removed and nothing is written into it afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class ScratchDir {
 public:
  // The folder's name starts with `prefix`, for example "console_" + six random characters.
  explicit ScratchDir(const std::string& prefix) {
    std::string pattern = ::testing::TempDir() + prefix + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a folder like " << pattern;
      return;
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    if (::testing::Test::HasFailure()) {
      const char* keep = std::getenv("OMBRIX_KEEP_TEST_FILES");
      if (keep != nullptr && std::string(keep) == "1") {
        std::fprintf(stderr, "The failed test's files are kept in %s.\n", path_.c_str());
        return;
      }
      std::fprintf(stderr, "The failed test's files in %s are removed; OMBRIX_KEEP_TEST_FILES=1 keeps them.\n",
                   path_.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // A path in the folder; nothing is made there.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
