#include "core/firmware_image.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "captured_console.h"
#include "core/link_core.h"
#include "fake_serial_port.h"
#include "param_name.h"
#include "test_bytes.h"
#include "test_child.h"

namespace {

// A store in console mode over a scratch folder. Console mode, so that a line sent through the log
// operation by mistake would show up on the captured standard output.
class FirmwareStoreTest : public testing::Test {
 protected:
  FirmwareStoreTest() {
    settings_.g_cmd_pkt = false;
    std::string templ = testing::TempDir() + "fwimgXXXXXX";
    dir_ = mkdtemp(templ.data());
  }
  ~FirmwareStoreTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  // Memo1 lines posted since the last call; fails on any other window event.
  std::vector<std::string> memo1_lines() {
    std::vector<std::string> lines;
    for (const LinkEvent& e : queue_.take_all()) {
      EXPECT_EQ(e.kind, LinkEvent::Kind::LogLine);
      lines.push_back(e.text);
    }
    return lines;
  }

  std::string dir_;
  RunSettings settings_;
  LinkEventQueue queue_;
  CapturedConsole out_;
  ToolLog log_{settings_, queue_, out_.console()};
  FirmwareStore store_{log_};
};

TEST_F(FirmwareStoreTest, NothingLoadedAtStart) {
  EXPECT_FALSE(store_.bin_loaded());
  EXPECT_EQ(store_.image(), nullptr);
}

struct PlanCase {
  size_t size;
  int block_count;
  int last_block_len;
};

class BlockPlanTest : public FirmwareStoreTest, public testing::WithParamInterface<PlanCase> {};

TEST_P(BlockPlanTest, LoadsWholeFileAndPlansBlocks) {
  const PlanCase& c = GetParam();
  std::vector<uint8_t> bytes = pattern(c.size);
  std::string path = write_file("fw.bin", bytes);

  EXPECT_EQ(store_.open_binfile(path), "Success Open: " + path);
  EXPECT_TRUE(store_.bin_loaded());
  auto image = store_.image();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->bin_size, static_cast<int>(c.size));
  EXPECT_EQ(image->block_size, 56);
  EXPECT_EQ(image->block_count, c.block_count);
  EXPECT_EQ(image->last_block_len, c.last_block_len);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image->bin_buf.begin()));
  EXPECT_EQ(image->bin_crc, crc16(bytes.data(), static_cast<int>(bytes.size())));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockPlanTest,
                         testing::Values(PlanCase{0, 1, 0}, PlanCase{56, 2, 0}, PlanCase{57, 2, 1}, PlanCase{112, 3, 0},
                                         PlanCase{560, 11, 0}, PlanCase{131072, 2341, 32}),
                         [](const testing::TestParamInfo<PlanCase>& p) {
                           return "Bytes" + std::to_string(p.param.size);
                         });

struct CrcLineCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string line;
};

class CrcLineTest : public FirmwareStoreTest, public testing::WithParamInterface<CrcLineCase> {};

TEST_P(CrcLineTest, CrcGoesToMemo1InFourDigitsAndNeverToStandardOutput) {
  const CrcLineCase& c = GetParam();
  store_.open_binfile(write_file("fw.bin", c.bytes));
  EXPECT_EQ(memo1_lines(), std::vector<std::string>{c.line});
  EXPECT_EQ(out_.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CrcLineTest,
    testing::Values(CrcLineCase{"Digits", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, "crc4B37"},
                    CrcLineCase{"Empty", {}, "crcFFFF"}, CrcLineCase{"LeadingZero", {0xE1}, "crc087F"}),
    NameField());

// Each refused path, tried after a good load: the old image stays but counts for nothing, and the
// line that says why names the path (here relative to the scratch folder, "<dir>/" in `reason`).
struct RefusedCase {
  const char* kind;
  const char* line;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.kind; }

class RefusedFileTest : public FirmwareStoreTest, public testing::WithParamInterface<RefusedCase> {
 protected:
  std::string path_for(const std::string& kind) {
    if (kind == "Oversized") return write_file("big.bin", pattern(131073, 9));
    if (kind == "FarTooLarge") return write_file("huge.bin", pattern(1234567, 9));
    if (kind == "Directory") {
      std::string path = dir_ + "/sub.bin";
      mkdir(path.c_str(), 0700);
      return path;
    }
    if (kind == "Missing") return dir_ + "/missing.bin";
    if (kind == "UnderAFile") return write_file("plain", {1}) + "/fw.bin";
    if (kind == "Device") return "/dev/null";
    // A regular file whose size reads 0, and whose first read fails: no process has memory at 0.
    if (kind == "ReadFails") return "/proc/self/mem";
    if (kind == "Fifo") {
      // Opening it to read would wait for a writer that never comes.
      std::string path = dir_ + "/pipe.bin";
      mkfifo(path.c_str(), 0600);
      return path;
    }
    return "";
  }
  std::string expected_line() const {
    std::string line = GetParam().line;
    if (line.rfind("<dir>", 0) == 0) line.replace(0, 5, dir_);
    return line;
  }
};

TEST_P(RefusedFileTest, KeepsEarlierImageButNotLoaded) {
  std::vector<uint8_t> good = pattern(100);
  std::string good_path = write_file("good.bin", good);
  ASSERT_EQ(store_.open_binfile(good_path), "Success Open: " + good_path);
  auto before = store_.image();
  memo1_lines();

  std::string path = path_for(GetParam().kind);
  EXPECT_EQ(store_.open_binfile(path), "File Open ERROR!! ");
  EXPECT_FALSE(store_.bin_loaded());
  EXPECT_EQ(store_.image(), before);
  EXPECT_EQ(before->bin_size, 100);
  EXPECT_TRUE(std::equal(good.begin(), good.end(), before->bin_buf.begin()));
  // No crc line; the reason, in the log memo only, never on standard output.
  EXPECT_EQ(memo1_lines(), std::vector<std::string>{expected_line()});
  EXPECT_EQ(store_.refusal(), expected_line());
  EXPECT_EQ(out_.text(), "");
}

TEST_P(RefusedFileTest, LoadsNothingIntoAnEmptyStore) {
  EXPECT_EQ(store_.open_binfile(path_for(GetParam().kind)), "File Open ERROR!! ");
  EXPECT_FALSE(store_.bin_loaded());
  EXPECT_EQ(store_.image(), nullptr);
  EXPECT_EQ(store_.refusal(), expected_line());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedFileTest,
    testing::Values(RefusedCase{"Oversized", "<dir>/big.bin: too large: 131,073 bytes where at most 131,072 fit"},
                    RefusedCase{"FarTooLarge", "<dir>/huge.bin: too large: 1,234,567 bytes where at most 131,072 fit"},
                    RefusedCase{"Directory", "<dir>/sub.bin: not a regular file"},
                    RefusedCase{"Missing", "<dir>/missing.bin: no such file"},
                    RefusedCase{"UnderAFile", "<dir>/plain/fw.bin: no such file"},
                    RefusedCase{"Device", "/dev/null: not a regular file"},
                    RefusedCase{"ReadFails", "/proc/self/mem: cannot be read: input/output error"},
                    RefusedCase{"Fifo", "<dir>/pipe.bin: not a regular file"},
                    RefusedCase{"EmptyPath", "no firmware file given"}),
    [](const testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.kind); });

// A file or folder the user may not read. Root reads anything, so the load runs in a child process
// that has become nobody when the test runs as root.
struct NoAccessCase {
  const char* name;
  mode_t folder_mode;
  mode_t file_mode;
};
void PrintTo(const NoAccessCase& c, std::ostream* os) { *os << c.name; }

class NoAccessTest : public FirmwareStoreTest, public testing::WithParamInterface<NoAccessCase> {
 protected:
  // What refusal() says after loading `path` as a user without rights of its own.
  std::string refusal_as_other_user(const std::string& path) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (geteuid() == 0 && (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                             setuid(nobody->pw_uid) != 0)) {
        _exit(2);
      }
      store_.open_binfile(path);
      const std::string line = store_.refusal();
      const bool written = write(pipe_fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
      _exit(written ? 0 : 3);
    }
    close(pipe_fds[1]);
    std::string line;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return line;
  }
};

TEST_P(NoAccessTest, IsRefusedAsSuch) {
  const std::string path = write_file("fw.bin", pattern(100));
  ASSERT_EQ(chmod(path.c_str(), GetParam().file_mode), 0);
  ASSERT_EQ(chmod(dir_.c_str(), GetParam().folder_mode), 0);
  EXPECT_EQ(refusal_as_other_user(path), path + ": permission denied");
  chmod(dir_.c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(Places, NoAccessTest,
                         testing::Values(NoAccessCase{"file", 0711, 0}, NoAccessCase{"folder", 0, 0644}), NameField());

TEST_F(FirmwareStoreTest, AGoodLoadClearsTheReasonOfTheRefusedOneBefore) {
  store_.open_binfile(dir_ + "/missing.bin");
  ASSERT_FALSE(store_.refusal().empty());
  store_.open_binfile(write_file("fw.bin", pattern(10)));
  EXPECT_EQ(store_.refusal(), "");
}

// Files under /proc read a size of 0 and still have content: they are read to their end, not to
// their size.
TEST_F(FirmwareStoreTest, FileWhoseSizeReadsZeroIsLoadedWithItsContent) {
  const std::string path = "/proc/self/cmdline";
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 0);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(content.empty());

  EXPECT_EQ(store_.open_binfile(path), "Success Open: " + path);
  ASSERT_NE(store_.image(), nullptr);
  const FirmwareImage& image = *store_.image();
  EXPECT_EQ(image.bin_size, static_cast<int>(content.size()));
  EXPECT_TRUE(std::equal(content.begin(), content.end(), image.bin_buf.begin()));
  EXPECT_EQ(image.block_count, image.bin_size / 56 + 1);
  EXPECT_EQ(image.bin_crc, crc16(content.data(), static_cast<int>(content.size())));
}

// A file whose size reads 0 (as under /proc) shows its size only by what is read: more than an image
// holds is refused as too large, not loaded cut short. Here the command line of a child of the size
// wanted: sleep adds up its arguments, and a run of zeros counts 0.
struct SizeZeroCase {
  const char* name;
  size_t bytes;
  bool loads;
};
void PrintTo(const SizeZeroCase& c, std::ostream* os) { *os << c.name; }

class SizeZeroFileTest : public FirmwareStoreTest, public testing::WithParamInterface<SizeZeroCase> {
 protected:
  static std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_P(SizeZeroFileTest, IsReadToItsEndAndRefusedWhenTooLarge) {
  const std::string program = "/bin/sleep";
  std::vector<std::string> args{"1000"};
  std::string command_line = program + '\0' + args[0] + '\0';
  while (command_line.size() < GetParam().bytes) {
    size_t run = std::min<size_t>(GetParam().bytes - command_line.size(), 100000);
    if (GetParam().bytes - command_line.size() - run == 1) --run;  // no empty argument after it
    args.emplace_back(run - 1, '0');
    command_line += args.back() + '\0';
  }
  ASSERT_EQ(command_line.size(), GetParam().bytes);
  TestChild sleeper(program, args);
  ASSERT_TRUE(sleeper.started());
  const std::string path = "/proc/" + std::to_string(sleeper.pid()) + "/cmdline";
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  ASSERT_TRUE(S_ISREG(info.st_mode));
  ASSERT_EQ(info.st_size, 0);
  // The spawn returns before the child's new command line is in place, which reads empty till then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_whole(path) != command_line) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the command line never became the one given";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  const std::string status = store_.open_binfile(path);
  ASSERT_FALSE(sleeper.exited()) << "its command line went with it";
  if (GetParam().loads) {
    EXPECT_EQ(status, "Success Open: " + path);
    ASSERT_NE(store_.image(), nullptr);
    const FirmwareImage& image = *store_.image();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.bin_buf.data()), static_cast<size_t>(image.bin_size)),
              command_line);
  } else {
    EXPECT_EQ(status, "File Open ERROR!! ");
    EXPECT_FALSE(store_.bin_loaded());
    EXPECT_EQ(store_.image(), nullptr);
    EXPECT_EQ(store_.refusal(), path + ": too large: more than 131,072 bytes");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeZeroFileTest,
                         testing::Values(SizeZeroCase{"at_the_limit", 131072, true},
                                         SizeZeroCase{"one_byte_over", 131073, false},
                                         SizeZeroCase{"twice_the_limit", 262144, false}),
                         NameField());

// A file rewritten in place over and over (the same bytes, so that whatever is read is whole) while
// it is loaded again and again: some load reads it between two writes and must refuse it.
TEST_F(FirmwareStoreTest, FileWrittenWhileItIsReadIsRefused) {
  const std::vector<uint8_t> bytes = pattern(131072);
  const std::string path = write_file("fw.bin", bytes);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    while (!stop.load()) ASSERT_EQ(::pwrite(fd, bytes.data(), 4096, 0), 4096);
    ::close(fd);
  });
  std::string refusal;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (refusal.empty() && std::chrono::steady_clock::now() < deadline) {
    if (store_.open_binfile(path) == "File Open ERROR!! ") {
      refusal = store_.refusal();
    } else {
      ASSERT_EQ(store_.image()->bin_size, 131072);
      ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), store_.image()->bin_buf.begin()));
    }
    queue_.take_all();
  }
  stop.store(true);
  writer.join();
  EXPECT_EQ(refusal, path + ": changed while being read");
}

TEST_F(FirmwareStoreTest, ImageTakenEarlierNeverChangesUnderALaterLoad) {
  std::vector<uint8_t> first = pattern(300, 1);
  std::vector<uint8_t> second = pattern(200, 2);
  store_.open_binfile(write_file("a.bin", first));
  std::shared_ptr<const FirmwareImage> running = store_.image();
  store_.open_binfile(write_file("b.bin", second));

  EXPECT_EQ(running->bin_size, 300);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), running->bin_buf.begin()));
  ASSERT_NE(store_.image(), running);
  EXPECT_EQ(store_.image()->bin_size, 200);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), store_.image()->bin_buf.begin()));
}

TEST_F(FirmwareStoreTest, DiscardKeepsNameAndImage) {
  std::string path = write_file("fw.bin", pattern(10));
  store_.open_binfile(path);
  auto image = store_.image();
  store_.discard();
  EXPECT_FALSE(store_.bin_loaded());
  EXPECT_EQ(store_.image(), image);
}

// A download reads the image it was handed on the tick's thread while this thread loads other files,
// as the loader may once the download has been refused nothing: the two never share what a load
// writes. Run under ThreadSanitizer to matter.
TEST_F(FirmwareStoreTest, LoadsWhileADownloadReadsItsImageOnTheTickThread) {
  const std::string a = write_file("a.bin", pattern(560, 1));
  const std::string b = write_file("b.bin", pattern(57, 2));
  FakeSerialPort port;
  LinkCore link{settings_, port, queue_, out_.console()};
  ASSERT_EQ(link.firmware.open_binfile(a), "Success Open: " + a);
  link.machine.set_timeout_base(1);  // the start request goes again every other tick
  link.start(ST_BEGIN_UPDATE);
  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  std::thread tick([&] {
    for (; !stop.load(); ++ticks) link.machine.state_proce();
  });
  // At least 200 loads, and as many as it takes for the download to send again and again meanwhile.
  for (int i = 0; i < 200 || ticks.load() < 1000; ++i) link.firmware.open_binfile(i % 2 ? a : b);
  stop.store(true);
  tick.join();
  EXPECT_TRUE(link.firmware.bin_loaded());
  // Every start request announced the image the download was handed: 560 bytes, 11 blocks of 56.
  int starts = 0;
  for (const LinkEvent& e : queue_.take_all()) {
    if (e.kind != LinkEvent::Kind::Packet || e.value != 0x01) continue;
    EXPECT_EQ(e.bytes, (Bytes{0x04, 0x01, 0x0B, 0x00, 0x38}));
    ++starts;
  }
  EXPECT_GT(starts, 0);
}

}  // namespace
