/*
 * Tests the open-file command and the direct load of a chosen path against a LinkCore built over a
 * fake serial port; nothing advances unless a test ticks the state machine itself. The fixture
 * makes a temporary directory holding a nine-byte image and records what the injected dialog and
 * panel callbacks see. Log lines are read by draining the link's event queue, which also empties
 * it. The parameterized suite puts the link into a range of procedure states and checks that
 * opening a file is refused only while a download is in progress, and that the loaded image then
 * stays.
 */
#include "core/open_file_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "captured_console.h"
#include "fake_serial_port.h"
#include "param_name.h"
#include "test_bytes.h"

namespace {

// The open-file button over the link as the window has it, a fake port below, ticks by hand.
class OpenFileCommandTest : public testing::Test {
 protected:
  OpenFileCommandTest() {
    std::string templ = testing::TempDir() + "openfileXXXXXX";
    // mkdtemp fills in the XXXXXX of the template in place, so dir_ takes the name of the
    // directory actually created.
    dir_ = mkdtemp(templ.data());
    // Every test starts from this nine-byte file, whose crc ChosenFileIsLoadedAndShown checks.
    good_path_ = write("fw.bin", {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  }
  ~OpenFileCommandTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // An empty vector is not written at all, which leaves a zero-length file.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  // Runs the command with a dialog that answers `choice`; records whether the dialog came up, whether
  // an image was still loaded then, and every panel text set.
  void click(std::optional<std::string> choice) {
    // Reset on each click, so a refused second click is seen not to show the dialog even after an
    // earlier click did.
    dialog_shown_ = false;
    open_file_command(
        link_,
        [&] {
          dialog_shown_ = true;
          // Sampled inside the dialog, so a test can tell whether the old image was discarded
          // before the user chose.
          loaded_during_dialog_ = link_.firmware.bin_loaded();
          return choice;
        },
        [&](const std::string& text) { panel_.push_back(text); });
  }
  void load_chosen(const std::string& path) {
    load_chosen_file(link_, path, [&](const std::string& text) { panel_.push_back(text); });
  }

  std::vector<std::string> memo1() {
    std::vector<std::string> lines;
    // deliver hands over every queued event and all but LogLine events are dropped, so a call also
    // empties the queue; tests use this to forget lines already produced.
    link_.deliver([&](const LinkEvent& e) {
      if (e.kind == LinkEvent::Kind::LogLine) lines.push_back(e.text);
    });
    return lines;
  }

  std::string dir_;
  std::string good_path_;
  RunSettings settings_;
  LinkEventQueue queue_;
  CapturedConsole out_;
  FakeSerialPort port_;
  // Declared after the settings, port, queue and console it is built from, since members are
  // initialized in declaration order.
  LinkCore link_{settings_, port_, queue_, out_.console()};
  std::vector<std::string> panel_;
  bool dialog_shown_ = false;
  // Stays empty until a dialog has run.
  std::optional<bool> loaded_during_dialog_;
};

TEST_F(OpenFileCommandTest, ChosenFileIsLoadedAndShown) {
  click(good_path_);
  EXPECT_EQ(panel_, std::vector<std::string>{"Success Open: " + good_path_});
  EXPECT_TRUE(link_.firmware.bin_loaded());
  ASSERT_NE(link_.firmware.image(), nullptr);
  // Expected crc of the nine bytes '1' to '9'.
  EXPECT_EQ(link_.firmware.image()->bin_crc, 0x4B37);
}

TEST_F(OpenFileCommandTest, UnreadableChoiceShowsErrorAndWhy) {
  click(dir_ + "/missing.bin");
  EXPECT_EQ(panel_, std::vector<std::string>{"File Open ERROR!! "});
  EXPECT_FALSE(link_.firmware.bin_loaded());
  EXPECT_EQ(memo1(), std::vector<std::string>{dir_ + "/missing.bin: no such file"});
}

TEST_F(OpenFileCommandTest, CancelAfterGoodLoadLeavesNothingLoadedAndPanelAsItWas) {
  click(good_path_);
  // Kept to show that cancelling clears the loaded flag without replacing the image object.
  auto image = link_.firmware.image();
  panel_.clear();
  // Drains the crc line of the first load, so the later check sees only what the cancel logs.
  memo1();

  click(std::nullopt);
  EXPECT_EQ(loaded_during_dialog_, false);  // discarded before the dialog came up
  EXPECT_TRUE(panel_.empty());
  EXPECT_FALSE(link_.firmware.bin_loaded());
  EXPECT_EQ(link_.firmware.image(), image);
  EXPECT_TRUE(memo1().empty());  // no crc line: nothing was read
}

// ---- a load while a procedure runs ----

// Starts a download of the loaded image and ticks it on, a dongle confirming each request at once,
// until `done` holds.
void drive_download(LinkCore& link, FakeSerialPort& port, const std::function<bool()>& done) {
  // Each loop turn is one tick followed by one delivery, which hands that tick's request to the
  // port.
  link.start(ST_BEGIN_UPDATE);
  // The bound of 1000 turns stops a machine that never reaches `done`; the assertion after the
  // loop then fails the test.
  for (int i = 0; i < 1000 && !done(); ++i) {
    link.machine.state_proce();
    link.deliver([](LinkEvent) {});  // writes the request to the port
    for (const Bytes& request : port.take_packets()) {
      int status = 0;
      int value = 0;
      // Byte 1 of each written packet holds its type, so a request of type 0x01 is answered with a
      // confirm of type 0x02.
      link.reply.store(request.at(1) + 1, &status, &value);  // each confirm's type follows its request's
    }
  }
  ASSERT_TRUE(done());
}

struct RunningCase {
  const char* name;
  std::function<void(LinkCore&, FakeSerialPort&)> bring_about;
  // Whether a load in this state is expected to be turned away with the refusal line.
  bool refused;
};
// Lets gtest print a case by its name rather than by its fields.
void PrintTo(const RunningCase& c, std::ostream* os) { *os << c.name; }

class LoadWhileRunningTest : public OpenFileCommandTest, public testing::WithParamInterface<RunningCase> {};

TEST_P(LoadWhileRunningTest, RefusedOnlyWhileADownloadRunsAndKeepsItsImage) {
  const RunningCase& c = GetParam();
  load_chosen(good_path_);
  const auto first = link_.firmware.image();
  panel_.clear();
  // Drops the crc line of the first load.
  memo1();
  c.bring_about(link_, port_);
  // Drains whatever bringing the state about logged, including a queued end of an earlier
  // procedure.
  memo1();
  const std::string other = write("other.bin", pattern(300));

  // Both routes are tried in each state: the direct load of a path, then the button with its
  // dialog.
  load_chosen(other);
  const std::vector<std::string> after_chosen = memo1();
  click(other);
  const std::vector<std::string> after_click = memo1();

  if (c.refused) {
    const std::vector<std::string> refusal{"A download is running: no file can be opened until it has ended"};
    EXPECT_EQ(after_chosen, refusal);
    EXPECT_EQ(after_click, refusal);
    EXPECT_FALSE(dialog_shown_);
    EXPECT_TRUE(panel_.empty());
    EXPECT_TRUE(link_.firmware.bin_loaded());
    EXPECT_EQ(link_.firmware.image(), first);
  } else {
    ASSERT_EQ(after_chosen.size(), 1u);
    // An accepted load logs only a crc line; rfind at position 0 checks the prefix.
    EXPECT_EQ(after_chosen[0].rfind("crc", 0), 0u) << after_chosen[0];
    EXPECT_TRUE(dialog_shown_);
    // One success text from the direct load, one from the click.
    EXPECT_EQ(panel_, (std::vector<std::string>{"Success Open: " + other, "Success Open: " + other}));
    ASSERT_NE(link_.firmware.image(), nullptr);
    // The size and last byte show that the 300-byte file replaced the nine-byte one.
    EXPECT_EQ(link_.firmware.image()->bin_size, 300);
    EXPECT_EQ(link_.firmware.image()->bin_buf[299], pattern(300)[299]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, LoadWhileRunningTest,
    testing::Values(RunningCase{"nothing_started", [](LinkCore&, FakeSerialPort&) {}, false},
                    RunningCase{"download_started_before_its_first_tick",
                                [](LinkCore& link, FakeSerialPort&) { link.start(ST_BEGIN_UPDATE); }, true},
                    RunningCase{"download_waiting_for_its_start_confirm",
                                [](LinkCore& link, FakeSerialPort&) {
                                  link.start(ST_BEGIN_UPDATE);
                                  // Three ticks with no reply leave the machine waiting on its
                                  // first request.
                                  for (int i = 0; i < 3; ++i) link.machine.state_proce();
                                },
                                true},
                    // Every answer in, only "Update done" left to log.
                    RunningCase{"download_about_to_log_its_end",
                                [](LinkCore& link, FakeSerialPort& port) {
                                  // Stops as soon as ST_UPD_DONE is reached, before the tick that
                                  // logs the end.
                                  drive_download(link, port, [&] { return link.machine.link_state() == ST_UPD_DONE; });
                                },
                                true},
                    RunningCase{"download_finished",
                                [](LinkCore& link, FakeSerialPort& port) {
                                  drive_download(link, port, [&] { return link.machine.finished(); });
                                },
                                false},
                    RunningCase{"download_replaced_by_a_version_query",
                                [](LinkCore& link, FakeSerialPort&) {
                                  link.start(ST_BEGIN_UPDATE);
                                  for (int i = 0; i < 3; ++i) link.machine.state_proce();
                                  // Starting another procedure mid-download ends the download, so
                                  // loads are allowed again.
                                  link.start(ST_BEGIN_VERSION);
                                },
                                false},
                    // The end of a version query, produced before a download started and taken after:
                    // it is not the download's end.
                    RunningCase{"download_started_before_the_end_before_it_was_taken",
                                [](LinkCore& link, FakeSerialPort&) {
                                  // None of the version query's events are delivered here, so its
                                  // end is still queued when the download starts.
                                  link.start(ST_BEGIN_VERSION);
                                  link.machine.state_proce();  // the begin line
                                  link.machine.state_proce();  // the request
                                  int status = 0;
                                  int value = 0x0102;
                                  // Answered with a confirm of type 0x0C, then ticked until the
                                  // query finishes.
                                  link.reply.store(0x0C, &status, &value);
                                  while (!link.machine.finished()) link.machine.state_proce();
                                  link.start(ST_BEGIN_UPDATE);
                                },
                                true},
                    RunningCase{"over_the_air_update_running",
                                [](LinkCore& link, FakeSerialPort&) {
                                  // An over-the-air update, though running, does not block a load.
                                  link.start(ST_BEGIN_OTA);
                                  for (int i = 0; i < 3; ++i) link.machine.state_proce();
                                },
                                false}),
    NameField());

}  // namespace
