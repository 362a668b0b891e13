#include "core/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "param_name.h"

namespace {

// ---- whether a file changed between two status records of it ----

struct stat status_of_a_file() {
  struct stat s {};
  s.st_dev = 0x801;
  s.st_ino = 4242;
  s.st_mode = S_IFREG | 0644;
  s.st_size = 131072;
  s.st_atim = {1700000000, 100};
  s.st_mtim = {1700000000, 200};
  s.st_ctim = {1700000000, 300};
  return s;
}

struct StatusCase {
  const char* name;
  std::function<void(struct stat&)> after;
  bool changed;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class FileChangedTest : public testing::TestWithParam<StatusCase> {};

TEST_P(FileChangedTest, AnyChangeOfSizeTimesOrFileCounts) {
  const struct stat before = status_of_a_file();
  struct stat after = before;
  GetParam().after(after);
  EXPECT_EQ(file_changed(before, after), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(
    Records, FileChangedTest,
    testing::Values(StatusCase{"same", [](struct stat&) {}, false},
                    // Reading the file sets its access time: that is no change.
                    StatusCase{"read_since", [](struct stat& s) { s.st_atim.tv_sec += 5; }, false},
                    StatusCase{"grown", [](struct stat& s) { s.st_size += 1; }, true},
                    StatusCase{"cut_short", [](struct stat& s) { s.st_size = 24576; }, true},
                    StatusCase{"written_a_second_later", [](struct stat& s) { s.st_mtim.tv_sec += 1; }, true},
                    // Rewritten in place, same size, within the same second.
                    StatusCase{"written_a_nanosecond_later", [](struct stat& s) { s.st_mtim.tv_nsec += 1; }, true},
                    // Modification time set back to what it was (touch -r): the status change shows.
                    StatusCase{"status_changed", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }, true},
                    StatusCase{"status_changed_a_second_later", [](struct stat& s) { s.st_ctim.tv_sec += 1; }, true},
                    StatusCase{"other_file", [](struct stat& s) { s.st_ino += 1; }, true},
                    StatusCase{"other_device", [](struct stat& s) { s.st_dev += 1; }, true}),
    NameField());

// ---- a real file changed after it was opened and read ----

struct ChangeCase {
  const char* name;
  std::function<void(const std::string& path)> change;  // nothing: left alone
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class RegularFileChangeTest : public testing::TestWithParam<ChangeCase> {
 protected:
  RegularFileChangeTest() {
    std::string templ = testing::TempDir() + "regfileXXXXXX";
    dir_ = mkdtemp(templ.data());
    path_ = dir_ + "/fw.bin";
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fputs("0123456789", f);
    std::fclose(f);
  }
  ~RegularFileChangeTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dir_;
  std::string path_;
};

TEST_P(RegularFileChangeTest, ChangeSinceOpeningShows) {
  RegularFile file(path_);
  ASSERT_TRUE(file.opened());
  char bytes[100];
  ASSERT_EQ(file.read_into(bytes, sizeof bytes), std::optional<size_t>(10));
  if (GetParam().change) GetParam().change(path_);
  EXPECT_EQ(file.changed_since_open(), static_cast<bool>(GetParam().change));
}

// Times are set outright rather than left to the clock, whose steps may be coarser than the test.
void set_modified(const std::string& path, timespec when) {
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RegularFileChangeTest,
    testing::Values(ChangeCase{"left_alone", {}},
                    ChangeCase{"appended",
                               [](const std::string& path) {
                                 std::FILE* f = std::fopen(path.c_str(), "ab");
                                 std::fputc('x', f);
                                 std::fclose(f);
                               }},
                    ChangeCase{"truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 4), 0); }},
                    ChangeCase{"modification_time_moved",
                               [](const std::string& path) {
                                 set_modified(path, {1234567890, 5});
                               }}),
    NameField());

// ---- reading up to a bound ----

TEST(RegularFileReadTest, ReadsUpToTheBoundThenGoesOnFromThere) {
  RegularFile file("/proc/self/cmdline");  // a size of 0, content all the same
  ASSERT_TRUE(file.opened());
  EXPECT_EQ(file.size(), 0);
  char head[3];
  EXPECT_EQ(file.read_into(head, sizeof head), std::optional<size_t>(3));
  const std::optional<std::string> rest = file.read_all();
  ASSERT_TRUE(rest.has_value());
  EXPECT_FALSE(rest->empty());
  char more[10];
  EXPECT_EQ(file.read_into(more, sizeof more), std::optional<size_t>(0));
}

// A read that fails is an error, the first one too, never the end of the file. /proc/self/mem is a
// regular file whose size reads 0, and its first read fails: no process has memory at 0.
TEST(RegularFileReadTest, AFailingFirstReadIsAnErrorNotTheEnd) {
  RegularFile file("/proc/self/mem");
  ASSERT_TRUE(file.opened());
  EXPECT_EQ(file.size(), 0);
  char bytes[16];
  EXPECT_EQ(file.read_into(bytes, sizeof bytes), std::nullopt);
  EXPECT_EQ(file.error(), EIO);
  EXPECT_EQ(file.read_all(), std::nullopt);
}

}  // namespace
