#include "firmware_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "captured_console.h"
#include "param_name.h"
#include "test_bytes.h"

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
    for (const WindowEvent& e : queue_.take_all()) {
      EXPECT_EQ(e.kind, WindowEvent::Kind::Memo1Line);
      lines.push_back(e.text);
    }
    return lines;
  }

  std::string dir_;
  RunSettings settings_;
  WindowEventQueue queue_;
  CapturedConsole out_;
  ToolLog log_{settings_, queue_, out_.console()};
  FirmwareStore store_{log_};
};

TEST_F(FirmwareStoreTest, NothingLoadedAtStart) {
  EXPECT_FALSE(store_.bin_loaded());
  EXPECT_EQ(store_.image(), nullptr);
  EXPECT_EQ(store_.bin_file_name(), "");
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
  EXPECT_EQ(store_.bin_file_name(), path);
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

// Each refused path, tried after a good load: the old image stays but counts for nothing.
class RefusedFileTest : public FirmwareStoreTest, public testing::WithParamInterface<std::string> {
 protected:
  std::string path_for(const std::string& kind) {
    if (kind == "Oversized") return write_file("big.bin", pattern(131073, 9));
    if (kind == "Directory") {
      std::string path = dir_ + "/sub.bin";
      mkdir(path.c_str(), 0700);
      return path;
    }
    if (kind == "Missing") return dir_ + "/missing.bin";
    if (kind == "Device") return "/dev/null";
    if (kind == "Fifo") {
      // Opening it to read would wait for a writer that never comes.
      std::string path = dir_ + "/pipe.bin";
      mkfifo(path.c_str(), 0600);
      return path;
    }
    return "";
  }
};

TEST_P(RefusedFileTest, KeepsEarlierImageButNotLoaded) {
  std::vector<uint8_t> good = pattern(100);
  std::string good_path = write_file("good.bin", good);
  ASSERT_EQ(store_.open_binfile(good_path), "Success Open: " + good_path);
  auto before = store_.image();
  memo1_lines();

  std::string path = path_for(GetParam());
  EXPECT_EQ(store_.open_binfile(path), "File Open ERROR!! ");
  EXPECT_FALSE(store_.bin_loaded());
  EXPECT_EQ(store_.bin_file_name(), path);
  EXPECT_EQ(store_.image(), before);
  EXPECT_EQ(before->bin_size, 100);
  EXPECT_TRUE(std::equal(good.begin(), good.end(), before->bin_buf.begin()));
  EXPECT_TRUE(memo1_lines().empty());  // no crc line, no error line
  EXPECT_EQ(out_.text(), "");
}

TEST_P(RefusedFileTest, LoadsNothingIntoAnEmptyStore) {
  EXPECT_EQ(store_.open_binfile(path_for(GetParam())), "File Open ERROR!! ");
  EXPECT_FALSE(store_.bin_loaded());
  EXPECT_EQ(store_.image(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, RefusedFileTest,
                         testing::Values("Oversized", "Directory", "Missing", "Device", "Fifo", "EmptyPath"));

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
  EXPECT_EQ(store_.bin_file_name(), path);
  EXPECT_EQ(store_.image(), image);
}

// Loads on this thread while another reads as the tick does; run under ThreadSanitizer to matter.
TEST_F(FirmwareStoreTest, ReadsFromAnotherThreadDuringLoads) {
  std::string a = write_file("a.bin", pattern(560, 1));
  std::string b = write_file("b.bin", pattern(57, 2));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      auto image = store_.image();
      if (image) {
        EXPECT_TRUE(image->bin_size == 560 || image->bin_size == 57);
        EXPECT_EQ(image->block_count, image->bin_size / 56 + 1);
      }
      (void)store_.bin_loaded();
    }
  });
  for (int i = 0; i < 200; ++i) store_.open_binfile(i % 2 ? a : b);
  stop.store(true);
  reader.join();
  EXPECT_TRUE(store_.bin_loaded());
}

}  // namespace
