#include "open_file_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

class OpenFileCommandTest : public testing::Test {
 protected:
  OpenFileCommandTest() {
    std::string templ = testing::TempDir() + "openfileXXXXXX";
    dir_ = mkdtemp(templ.data());
    good_path_ = dir_ + "/fw.bin";
    std::FILE* f = std::fopen(good_path_.c_str(), "wb");
    std::fputs("123456789", f);
    std::fclose(f);
  }
  ~OpenFileCommandTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs the command with a dialog that answers `choice`; records whether an image was still loaded
  // when the dialog came up and every panel text set.
  void click(std::optional<std::string> choice) {
    open_file_command(
        store_,
        [&] {
          loaded_during_dialog_ = store_.bin_loaded();
          return choice;
        },
        [&](const std::string& text) { panel_.push_back(text); });
  }

  std::string dir_;
  std::string good_path_;
  RunSettings settings_;
  WindowEventQueue queue_;
  ConsoleOut console_{stdout};
  ToolLog log_{settings_, queue_, console_};
  FirmwareStore store_{log_};
  std::vector<std::string> panel_;
  std::optional<bool> loaded_during_dialog_;
};

TEST_F(OpenFileCommandTest, ChosenFileIsLoadedAndShown) {
  click(good_path_);
  EXPECT_EQ(panel_, std::vector<std::string>{"Success Open: " + good_path_});
  EXPECT_TRUE(store_.bin_loaded());
  ASSERT_NE(store_.image(), nullptr);
  EXPECT_EQ(store_.image()->bin_crc, 0x4B37);
}

TEST_F(OpenFileCommandTest, UnreadableChoiceShowsError) {
  click(dir_ + "/missing.bin");
  EXPECT_EQ(panel_, std::vector<std::string>{"File Open ERROR!! "});
  EXPECT_FALSE(store_.bin_loaded());
}

TEST_F(OpenFileCommandTest, CancelAfterGoodLoadLeavesNothingLoadedAndPanelAsItWas) {
  click(good_path_);
  auto image = store_.image();
  panel_.clear();
  queue_.take_all();

  click(std::nullopt);
  EXPECT_EQ(loaded_during_dialog_, false);  // discarded before the dialog came up
  EXPECT_TRUE(panel_.empty());
  EXPECT_FALSE(store_.bin_loaded());
  EXPECT_EQ(store_.bin_file_name(), good_path_);
  EXPECT_EQ(store_.image(), image);
  EXPECT_TRUE(queue_.take_all().empty());  // no crc line: nothing was read
}

}  // namespace
