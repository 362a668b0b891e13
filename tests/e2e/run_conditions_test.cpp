// The real OmbrixOta under the conditions of a real bench: a reader of its output that goes away, a
// signal during start-up, named pipes where files belong, a program folder whose name is not UTF-8, no
// display, a port held by another program or closed to the user, a lock file left by a killed run, and
// no XDG_RUNTIME_DIR.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator_port.h"
#include "param_name.h"
#include "port_locks.h"
#include "proc_usage.h"
#include "pty_pair.h"
#include "scratch_dir.h"
#include "test_child.h"
#include "unprivileged.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kTooManyKeys = "[common]\nITEMCNT=257\nmode=0\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls until `holder` has the lock of `device`: it has the port open. A lock file alone proves
// nothing: one left by a program that was killed (its terminal's number since given to this test) or
// one that another program is just removing may stand there already.
bool wait_for_lock(const std::string& device, pid_t holder) {
  const auto deadline = Clock::now() + 30s;
  for (;;) {
    const std::vector<fs::path> locks = serial_lock_files(device);
    if (std::any_of(locks.begin(), locks.end(), [&](const fs::path& l) { return serial_lock_holder(l) == holder; })) {
      return true;
    }
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::string echo(const std::string& com, const std::string& gui, const std::string& file, const std::string& cmd) {
  return "initial values = { \n\t\tCOM = " + com + "\n\t\tgui = " + gui + "\n\t\tfile = " + file +
         "\n\t\tcmd = " + cmd + "\n\t}\n";
}

class RunConditionsTest : public ::testing::Test {
 protected:
  RunConditionsTest() {
    // Open to others: a test runs a copy of the program from here as another user.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  fs::path write_firmware(std::size_t size) {
    std::mt19937 rng(static_cast<unsigned>(size));
    image_.resize(size);
    for (auto& b : image_) b = static_cast<std::uint8_t>(rng());
    const fs::path path = dir_ / "fw.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
    return path;
  }

  // A healthy dongle on a pseudo-terminal; `port_` is its path. What it received lands in image_out().
  void start_emulator() {
    emulator_ =
        std::make_unique<TestChild>(DONGLE_EMULATOR_EXE, std::vector<std::string>{"--image-out", image_out().string()});
    ASSERT_NO_FATAL_FAILURE(read_emulator_port(*emulator_, port_));
  }
  fs::path image_out() const { return dir_ / "received.bin"; }

  // Ends the emulator so that its image is complete, and checks that it holds the firmware.
  void expect_dongle_received_the_firmware() {
    emulator_->signal(SIGTERM);
    ASSERT_TRUE(emulator_->wait_exit(10s).has_value());
    const Bytes received = read_file(image_out());
    EXPECT_EQ(received.size(), image_.size());
    EXPECT_TRUE(received == image_) << "the dongle received other bytes";
  }

  // A copy of the program in `folder` (under the test's folder) with `layout` as config/display.ini;
  // an empty layout leaves config/ without it.
  fs::path install(const std::string& folder, const std::string& layout) {
    const fs::path home = dir_ / folder;
    fs::create_directories(home / "config");
    fs::copy_file(OMBRIX_EXE, home / "OmbrixOta");
    if (!layout.empty()) std::ofstream(home / "config" / "display.ini") << layout;
    return home / "OmbrixOta";
  }

  // Into `env`, what a run as nobody needs: a runtime folder of nobody's own, as without one the run
  // would make one in the temporary folder.
  void add_nobody_env(std::vector<std::string>& env) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path run = dir_ / "run-nobody";
    fs::create_directory(run);
    ASSERT_EQ(chown(run.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(run.c_str(), 0700), 0);
    env.push_back("XDG_RUNTIME_DIR=" + run.string());
  }

  ScratchDir scratch_{"conditions"};  // first: outlives the emulator that writes into it
  const fs::path dir_{scratch_.path()};
  Bytes image_;
  std::unique_ptr<TestChild> emulator_;
  std::string port_;
};

// ---- standard output read by a program that stops reading ----

struct ClosedOutputCase {
  const char* name;
  const char* close_after;  // close once this has been read; empty: at once
};
void PrintTo(const ClosedOutputCase& c, std::ostream* os) { *os << c.name; }

class ClosedOutputSlowTest : public RunConditionsTest, public ::testing::WithParamInterface<ClosedOutputCase> {};

TEST_P(ClosedOutputSlowTest, DownloadRunsToItsEndAndExitsZero) {
  const fs::path fw = write_firmware(6000);
  ASSERT_NO_FATAL_FAILURE(start_emulator());
  TestChild tool(OMBRIX_EXE, {"-gui", "off", "-com", port_, "-file", fw.string(), "-cmd", "update"});
  ASSERT_TRUE(tool.started());
  const std::string close_after = GetParam().close_after;
  if (!close_after.empty()) {
    ASSERT_TRUE(tool.wait_for_output(close_after, 30s)) << tool.out() << tool.err();
  }
  tool.close_output();

  std::optional<int> status = tool.wait_exit(120s);
  ASSERT_TRUE(status.has_value()) << "the run did not end";
  EXPECT_FALSE(tool.killed_by_signal()) << "killed by signal " << *status - 128;
  EXPECT_EQ(*status, 0) << tool.err();
  ASSERT_NO_FATAL_FAILURE(expect_dongle_received_the_firmware());
}

INSTANTIATE_TEST_SUITE_P(Readers, ClosedOutputSlowTest,
                         ::testing::Values(ClosedOutputCase{"closed_at_once", ""},
                                           ClosedOutputCase{"closed_after_first_log_line", "Update begin...\n"}),
                         NameField());

// ---- a signal before the event loop runs ----

struct SignalCase {
  const char* name;
  int sig;
  int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StartupSignalTest : public RunConditionsTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StartupSignalTest, EndsWithItsStatusAndReleasesThePort) {
  const SignalCase& c = GetParam();
  // The layout's message goes to standard error after the port is open; a full standard error holds
  // the program there, inside start-up, until the test reads.
  const fs::path exe = install("install", kTooManyKeys);
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TestChild tool(exe.string(), {"-gui", "off", "-com", pty.path(), "-cmd", "other"}, {}, {.stall_stderr = true});
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(wait_for_lock(pty.path(), tool.pid())) << "the port was never opened";
  ASSERT_TRUE(catches_signal(tool.pid(), c.sig)) << "no handler while the port is open";
  tool.signal(c.sig);

  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << "the run did not end";
  EXPECT_FALSE(tool.killed_by_signal());
  EXPECT_EQ(*status, c.status);
  // The message waited for its reader when the signal came: whether it went out then is the race of
  // the test's read with the stop, but it goes out whole or not at all.
  EXPECT_TRUE(tool.err().empty() || contains(tool.err(), "Buttons More than 256!\n")) << tool.err();
  EXPECT_EQ(tool.out(), echo(pty.path(), "off", "", "other") + "MainForm created!\n");
  EXPECT_TRUE(serial_lock_files(pty.path()).empty()) << "lock file left: " << serial_lock_files(pty.path()).front();
}

INSTANTIATE_TEST_SUITE_P(Signals, StartupSignalTest,
                         ::testing::Values(SignalCase{"term", SIGTERM, 143}, SignalCase{"int", SIGINT, 130},
                                           SignalCase{"hup", SIGHUP, 129}),
                         NameField());

// A signal that whoever started the run ignores stays ignored: a hang-up under nohup, an interrupt
// in a job that a script started in the background (the script's Ctrl-C must not end its jobs). The
// next signal decides.
struct IgnoredSignalCase {
  const char* name;
  std::vector<std::string> starter;  // the program that starts the tool with the signal ignored
  int sig;
};
void PrintTo(const IgnoredSignalCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kScriptJob{"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""};

class IgnoredSignalTest : public RunConditionsTest, public ::testing::WithParamInterface<IgnoredSignalCase> {};

TEST_P(IgnoredSignalTest, StaysIgnoredAndTheNextSignalDecides) {
  const IgnoredSignalCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  std::vector<std::string> args(c.starter.begin() + 1, c.starter.end());
  args.insert(args.end(), {OMBRIX_EXE, "-gui", "off", "-com", pty.path(), "-cmd", "other"});
  TestChild tool(c.starter.front(), args);
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(wait_for_lock(pty.path(), tool.pid())) << tool.err();
  const auto deadline = Clock::now() + 30s;
  while (!catches_signal(tool.pid(), SIGTERM) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(catches_signal(tool.pid(), SIGTERM));
  EXPECT_FALSE(catches_signal(tool.pid(), c.sig));
  tool.signal(c.sig);
  tool.signal(SIGTERM);

  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << "the run did not end";
  EXPECT_FALSE(tool.killed_by_signal());
  EXPECT_EQ(*status, 143) << tool.err();
  EXPECT_EQ(tool.out(), echo(pty.path(), "off", "", "other") + "MainForm created!\n");
  EXPECT_TRUE(serial_lock_files(pty.path()).empty()) << "lock file left: " << serial_lock_files(pty.path()).front();
}

INSTANTIATE_TEST_SUITE_P(Starters, IgnoredSignalTest,
                         ::testing::Values(IgnoredSignalCase{"hangup_under_nohup", {"/usr/bin/nohup"}, SIGHUP},
                                           IgnoredSignalCase{"interrupt_in_a_script_job", kScriptJob, SIGINT}),
                         NameField());

// ---- a stop signal while the output waits for its reader ----

// Polls until `done` holds; false after 60 s.
template <typename Done>
bool wait_until(Done done) {
  const auto deadline = Clock::now() + 60s;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class StalledOutputTest : public RunConditionsTest {
 protected:
  // A download of three blocks against a healthy dongle whose standard output has room for all it
  // writes before "Update done": the pipe is full once "\r process = 100\n" is in, and the tick that
  // wrote it then writes "Update done" at once, which waits for a reader that never comes.
  void start_download_held_before_done() {
    const fs::path fw = write_firmware(150);
    ASSERT_NO_FATAL_FAILURE(start_emulator());
    before_done_ = echo(port_, "off", fw.string(), "update") +
                   "MainForm created!\nUpdate begin...\n\r process = 33\r process = 66"
                   "Update complete,wait check...\n\r process = 100\n";
    tool_ = std::make_unique<TestChild>(tool_command_.front(), arguments(fw), std::vector<std::string>{},
                                        ChildStreams{.stdout_room = before_done_.size(), .unread = true});
    ASSERT_TRUE(tool_->started());
    ASSERT_TRUE(wait_until([&] { return tool_->output_full() || tool_->exited(); }));
    ASSERT_FALSE(tool_->exited()) << "the run ended with its output full";
  }

  std::vector<std::string> arguments(const fs::path& fw) const {
    std::vector<std::string> args(tool_command_.begin() + 1, tool_command_.end());
    args.insert(args.end(), {"-gui", "off", "-com", port_, "-file", fw.string(), "-cmd", "update"});
    return args;
  }

  std::vector<std::string> tool_command_{OMBRIX_EXE};
  std::string before_done_;
  std::unique_ptr<TestChild> tool_;
};

class StalledOutputSignalTest : public StalledOutputTest, public ::testing::WithParamInterface<SignalCase> {};

// The tick waits to write standard output; the signal ends the run all the same, and releases the
// port. What went out before stays whole.
TEST_P(StalledOutputSignalTest, EndsTheDownloadWithItsStatusAndReleasesThePort) {
  const SignalCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_download_held_before_done());
  ASSERT_TRUE(catches_signal(tool_->pid(), c.sig));
  tool_->signal(c.sig);

  std::optional<int> status = tool_->wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << "the run waits for the reader of its output";
  EXPECT_FALSE(tool_->killed_by_signal());
  EXPECT_EQ(*status, c.status);
  EXPECT_EQ(tool_->out(), before_done_);
  EXPECT_TRUE(serial_lock_files(port_).empty()) << "lock file left: " << serial_lock_files(port_).front();
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledOutputSignalTest,
                         ::testing::Values(SignalCase{"term", SIGTERM, 143}, SignalCase{"int", SIGINT, 130},
                                           SignalCase{"hup", SIGHUP, 129}),
                         NameField());

// An interrupt ignored by whoever started the download leaves it running: held inside it, the
// download gets the interrupt, then its reader, and ends as any other.
TEST_F(StalledOutputTest, InterruptIgnoredAtTheStartLeavesTheDownloadRunning) {
  tool_command_ = kScriptJob;
  tool_command_.push_back(OMBRIX_EXE);
  ASSERT_NO_FATAL_FAILURE(start_download_held_before_done());
  ASSERT_TRUE(catches_signal(tool_->pid(), SIGTERM));
  EXPECT_FALSE(catches_signal(tool_->pid(), SIGINT));
  tool_->signal(SIGINT);
  tool_->resume_reading();

  std::optional<int> status = tool_->wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the run did not end";
  EXPECT_FALSE(tool_->killed_by_signal());
  EXPECT_EQ(*status, 0) << tool_->err();
  EXPECT_EQ(tool_->out(), before_done_ + "Update done\nexit...\n\n");
  ASSERT_NO_FATAL_FAILURE(expect_dongle_received_the_firmware());
}

// The main thread's own writes, before the tick runs: the echo of the settings on standard output,
// a start-up message on standard error.
struct StalledStartCase {
  const char* name;
  ChildStreams streams;
  bool bad_layout;  // a layout whose message goes to standard error once the port is open
  int sig;
  int status;
};
void PrintTo(const StalledStartCase& c, std::ostream* os) { *os << c.name; }

class StalledStartSignalTest : public RunConditionsTest, public ::testing::WithParamInterface<StalledStartCase> {};

TEST_P(StalledStartSignalTest, EndsTheRunWithItsStatus) {
  const StalledStartCase& c = GetParam();
  const std::string exe = c.bad_layout ? install("install", kTooManyKeys).string() : OMBRIX_EXE;
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TestChild tool(exe, {"-gui", "off", "-com", pty.path(), "-cmd", "other"}, {}, c.streams);
  ASSERT_TRUE(tool.started());
  // The handlers come before the echo; the layout's message comes once the port is open.
  if (c.bad_layout) {
    ASSERT_TRUE(wait_for_lock(pty.path(), tool.pid())) << "the port was never opened";
  }
  ASSERT_TRUE(wait_until([&] { return catches_signal(tool.pid(), c.sig) || tool.exited(); }));
  ASSERT_FALSE(tool.exited());
  tool.signal(c.sig);

  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << "the run waits for the reader of its output";
  EXPECT_FALSE(tool.killed_by_signal());
  EXPECT_EQ(*status, c.status);
  // The write that waited for a reader when the stop came is dropped whole.
  EXPECT_EQ(tool.err(), "");
  EXPECT_TRUE(serial_lock_files(pty.path()).empty()) << "lock file left: " << serial_lock_files(pty.path()).front();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, StalledStartSignalTest,
    ::testing::Values(StalledStartCase{"echo", {.stdout_room = 0, .unread = true}, false, SIGHUP, 129},
                      StalledStartCase{"start_up_message", {.stall_stderr = true, .unread = true}, true, SIGINT, 130}),
    NameField());

// ---- standard streams closed at the start ----

struct ClosedStreamsCase {
  const char* name;
  ChildStreams streams;
  const char* refused;  // the firmware file ("file") or the port ("port") that is not there; else none
  int status;
};
void PrintTo(const ClosedStreamsCase& c, std::ostream* os) { *os << c.name; }

class ClosedStreamsSlowTest : public RunConditionsTest, public ::testing::WithParamInterface<ClosedStreamsCase> {};

// However the run was started, it ends as it would with its streams open: no descriptor the tool
// opens may take the place of a closed stream, or writes to that stream go to it.
TEST_P(ClosedStreamsSlowTest, RunEndsAsWithTheStreamsOpen) {
  const ClosedStreamsCase& c = GetParam();
  const std::string refused = c.refused;
  const fs::path fw = refused == "file" ? dir_ / "missing.bin" : write_firmware(6000);
  std::string port;
  if (refused == "port") {
    port = missing_device_path();
  } else {
    ASSERT_NO_FATAL_FAILURE(start_emulator());
    port = port_;
  }
  TestChild tool(OMBRIX_EXE, {"-gui", "off", "-com", port, "-file", fw.string(), "-cmd", "update"}, {}, c.streams);
  ASSERT_TRUE(tool.started());
  std::optional<int> status = tool.wait_exit(120s);
  ASSERT_TRUE(status.has_value()) << "the run did not end";
  EXPECT_FALSE(tool.killed_by_signal()) << "killed by signal " << *status - 128;
  EXPECT_EQ(*status, c.status) << tool.out() << tool.err();
  if (!c.streams.close_stderr) {
    const std::string why = refused == "file" ? fw.string() + ": no such file\n" : "";
    EXPECT_EQ(tool.err(), why);
  }
  if (refused.empty()) {
    ASSERT_NO_FATAL_FAILURE(expect_dongle_received_the_firmware());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreamsSlowTest,
    ::testing::Values(
        ClosedStreamsCase{"input_and_output", {.close_stdin = true, .close_stdout = true}, "", 0},
        ClosedStreamsCase{"output_and_error", {.close_stdout = true, .close_stderr = true}, "", 0},
        ClosedStreamsCase{"all_three", {.close_stdin = true, .close_stdout = true, .close_stderr = true}, "", 0},
        ClosedStreamsCase{"input_and_output_file_missing", {.close_stdin = true, .close_stdout = true}, "file", 1},
        ClosedStreamsCase{"output_and_error_port_missing", {.close_stdout = true, .close_stderr = true}, "port", 1}),
    NameField());

// Graphical mode: the layout's message box is up during start-up, waiting for a click that never
// comes. A signal ends it, and the run, at once.
TEST_F(RunConditionsTest, SignalDuringAStartUpMessageBoxEndsTheRun) {
  const fs::path exe = install("install", kTooManyKeys);
  TestChild tool(exe.string(), {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(tool.wait_for_output("MainForm created!\n", 30s));
  ASSERT_TRUE(catches_signal(tool.pid(), SIGINT));
  tool.signal(SIGINT);

  std::optional<int> status = tool.wait_exit(15s);
  ASSERT_TRUE(status.has_value()) << "still running after the signal";
  EXPECT_FALSE(tool.killed_by_signal());
  EXPECT_EQ(*status, 130);
  EXPECT_EQ(tool.out(), echo("0", "on", "", "") + "MainForm created!\n");
}

// ---- named pipes where files belong ----

struct FifoCase {
  const char* name;
  bool layout;  // the FIFO is config/display.ini (else the firmware file)
};
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class FifoTest : public RunConditionsTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoTest, IsRefusedWithoutWaitingForAWriter) {
  const fs::path exe = install("install", "");
  const fs::path fifo = GetParam().layout ? exe.parent_path() / "config" / "display.ini" : dir_ / "fw.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = GetParam().layout ? "" : fifo.string();
  PtyPair pty;
  ASSERT_TRUE(pty.ok());

  TestChild tool(exe.string(), {"-gui", "off", "-com", pty.path(), "-file", file, "-cmd", "update"});
  ASSERT_TRUE(tool.started());
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << "hangs: " << tool.out();
  // A firmware FIFO is a file that cannot be opened; a layout FIFO is no layout at all.
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(tool.out(), echo(pty.path(), "off", file, "update") + "MainForm created!\nfile can't open\nexit...\n\n");
  EXPECT_EQ(tool.err(), GetParam().layout ? "no firmware file given\n" : file + ": not a regular file\n");
}

INSTANTIATE_TEST_SUITE_P(Places, FifoTest, ::testing::Values(FifoCase{"firmware", false}, FifoCase{"layout", true}),
                         NameField());

// ---- firmware files that are refused ----

struct RefusedFirmwareCase {
  const char* name;
  const char* reason;  // after "<path>: ", or the whole line without a path
};
void PrintTo(const RefusedFirmwareCase& c, std::ostream* os) { *os << c.name; }

class RefusedFirmwareTest : public RunConditionsTest, public ::testing::WithParamInterface<RefusedFirmwareCase> {};

// Standard output keeps the tool's own bytes ("file can't open"); standard error says which file
// and why, in one line.
TEST_P(RefusedFirmwareTest, StandardErrorSaysWhy) {
  const std::string name = GetParam().name;
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  fs::path fw = dir_ / "fw.bin";
  if (name == "folder") fs::create_directories(fw);
  if (name == "too_large") fw = write_firmware(131073);
  const std::string file = name == "none_given" ? "" : fw.string();
  std::vector<std::string> args{"-gui", "off", "-com", pty.path(), "-cmd", "update"};
  if (!file.empty()) args.insert(args.end(), {"-file", file});

  TestChild tool(OMBRIX_EXE, args);
  ASSERT_TRUE(tool.started());
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << "the run did not end";
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(tool.out(), echo(pty.path(), "off", file, "update") + "MainForm created!\nfile can't open\nexit...\n\n");
  EXPECT_EQ(tool.err(), (file.empty() ? "" : file + ": ") + GetParam().reason + "\n");
  EXPECT_TRUE(pty.take().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFirmwareTest,
                         ::testing::Values(RefusedFirmwareCase{"missing", "no such file"},
                                           RefusedFirmwareCase{"folder", "not a regular file"},
                                           RefusedFirmwareCase{"too_large",
                                                               "too large: 131,073 bytes where at most 131,072 fit"},
                                           RefusedFirmwareCase{"none_given", "no firmware file given"}),
                         NameField());

// ---- a program folder whose name is not UTF-8 ----

TEST_F(RunConditionsTest, LayoutIsFoundInAFolderWhoseNameIsNotUtf8) {
  // "测试" in GBK, as unzip leaves a folder name from an archive packed on a Chinese system.
  const fs::path exe = install("\xB2\xE2\xCA\xD4", kTooManyKeys);
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TestChild tool(exe.string(), {"-gui", "off", "-com", pty.path(), "-cmd", "update"});
  ASSERT_TRUE(tool.started());
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // The message proves that the layout beside the program was read.
  EXPECT_TRUE(contains(tool.err(), "Buttons More than 256!\n")) << tool.err();
  EXPECT_TRUE(ends_with(tool.out(), "MainForm created!\nfile can't open\nexit...\n\n")) << tool.out();
}

// ---- a port named by bytes that are not UTF-8 ----

TEST_F(RunConditionsTest, PortNamedByALinkWhoseNameIsNotUtf8Downloads) {
  const fs::path fw = write_firmware(3000);
  ASSERT_NO_FATAL_FAILURE(start_emulator());
  DeviceLink link(port_, "ttyDONGLE\xB2\xE2\xCA\xD4");  // a GBK name, as a udev rule may leave it
  ASSERT_FALSE(link.path().empty());
  TestChild tool(OMBRIX_EXE, {"-gui", "off", "-com", link.path(), "-file", fw.string(), "-cmd", "update"});
  ASSERT_TRUE(tool.started());
  std::optional<int> status = tool.wait_exit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << tool.err();
  EXPECT_EQ(tool.out().rfind(echo(link.path(), "off", fw.string(), "update") + "MainForm created!\n", 0), 0u)
      << tool.out();
  EXPECT_TRUE(ends_with(tool.out(), "Update done\nexit...\n\n")) << tool.out() << tool.err();
  ASSERT_NO_FATAL_FAILURE(expect_dongle_received_the_firmware());
}

// ---- graphical mode without a display ----

// A local X display number on which no server listens (no socket file, no abstract socket).
std::string free_x_display() {
  std::ifstream in("/proc/net/unix");
  const std::string sockets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (int n = 4711;; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!fs::exists(socket) && !contains(sockets, "@" + socket + "\n")) return ":" + std::to_string(n);
  }
}

struct DisplayCase {
  const char* name;
  std::vector<std::string> env;
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplayTest : public RunConditionsTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(NoDisplayTest, SaysSoAndExitsOne) {
  std::vector<std::string> env = GetParam().env;
  env.push_back("XDG_RUNTIME_DIR=" + dir_.string());
  TestChild tool(OMBRIX_EXE, {}, env);
  ASSERT_TRUE(tool.started());
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << tool.err();
  EXPECT_TRUE(contains(tool.err(), "Graphical mode needs a display")) << tool.err();
  EXPECT_TRUE(contains(tool.err(), "\"-gui off\" runs without one")) << tool.err();
  EXPECT_EQ(tool.out(), echo("0", "on", "", ""));
}

INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplayTest,
    ::testing::Values(DisplayCase{"none_set", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
                      DisplayCase{"x_server_gone",
                                  {"DISPLAY=" + free_x_display(), "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
                      DisplayCase{"wayland_asked_for_but_gone",
                                  {"DISPLAY", "WAYLAND_DISPLAY=ombrix-gone", "QT_QPA_PLATFORM=wayland"}}),
    NameField());

TEST_F(RunConditionsTest, PlatformThatNeedsNoDisplayIsLeftToTheUser) {
  TestChild tool(OMBRIX_EXE, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(tool.wait_for_output("MainForm created!\n", 30s)) << tool.err();
  const auto deadline = Clock::now() + 30s;
  while (!catches_signal(tool.pid(), SIGTERM) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  tool.signal(SIGTERM);
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(tool.killed_by_signal());
  EXPECT_EQ(*status, 143);
  EXPECT_FALSE(contains(tool.err(), "needs a display")) << tool.err();
}

// ---- a port the user cannot have ----

TEST_F(RunConditionsTest, PortHeldByAnotherProgramIsSaidToBeInUse) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TestChild holder(OMBRIX_EXE, {"-gui", "off", "-com", pty.path(), "-cmd", "other"});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(wait_for_lock(pty.path(), holder.pid())) << "the holder never opened the port";

  TestChild tool(OMBRIX_EXE, {"-gui", "off", "-com", pty.path(), "-file", "fw.bin", "-cmd", "update"});
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(contains(tool.err(), "Cannot open " + pty.path() + ": another program is using the port ("))
      << tool.err();
  EXPECT_EQ(tool.out(), echo(pty.path(), "off", "fw.bin", "update") + "MainForm created!\n");

  holder.signal(SIGTERM);
  EXPECT_EQ(holder.wait_exit(30s), std::optional<int>(143));
}

// A port held through one of its names is held against all of them: a link (as /dev/serial/by-id/
// gives) and the device's own path take one lock, also as root, whom the terminal's exclusive mode
// does not stop.
struct AliasCase {
  const char* name;
  bool holder_by_link;
};
void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name; }

class PortAliasTest : public RunConditionsTest, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(PortAliasTest, SecondRunByAnotherNameIsRefusedAsInUse) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  DeviceLink link(pty.path());
  ASSERT_FALSE(link.path().empty());
  const std::string holder_name = GetParam().holder_by_link ? link.path() : pty.path();
  const std::string second_name = GetParam().holder_by_link ? pty.path() : link.path();
  TestChild holder(OMBRIX_EXE, {"-gui", "off", "-com", holder_name, "-cmd", "other"});
  ASSERT_TRUE(holder.started());
  // The lock is named after the device, whatever name opened it.
  ASSERT_TRUE(wait_for_lock(pty.path(), holder.pid())) << holder.err();

  TestChild tool(OMBRIX_EXE, {"-gui", "off", "-com", second_name, "-file", "fw.bin", "-cmd", "update"});
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(contains(tool.err(), "Cannot open " + second_name + ": another program is using the port ("))
      << tool.err();
  EXPECT_EQ(tool.out(), echo(second_name, "off", "fw.bin", "update") + "MainForm created!\n");

  holder.signal(SIGTERM);
  EXPECT_EQ(holder.wait_exit(30s), std::optional<int>(143));
  EXPECT_TRUE(serial_lock_files(pty.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Names, PortAliasTest,
                         ::testing::Values(AliasCase{"link_then_device", true}, AliasCase{"device_then_link", false}),
                         NameField());

TEST_F(RunConditionsTest, PortWithoutAccessNamesItsGroupAsTheCure) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Group read and write, no access for the user: as root, the tool runs as nobody, who is in no
  // group; otherwise the owner's own bits are taken away.
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(pty.path().c_str(), root ? 0660 : 0060), 0);
  struct stat info {};
  ASSERT_EQ(stat(pty.path().c_str(), &info), 0);
  std::vector<std::string> command{"-gui", "off", "-com", pty.path(), "-file", "fw.bin", "-cmd", "update"};
  // A copy in the test's folder, which nobody can reach wherever the build lives.
  std::string program = install("install", "").string();
  if (root) {
    command = as_nobody(program, command);
    program = kSetpriv;
    ASSERT_TRUE(fs::exists(program));
  }

  std::vector<std::string> env;
  if (root) {
    ASSERT_NO_FATAL_FAILURE(add_nobody_env(env));
  }
  TestChild tool(program, command, env);
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const group* owner_group = getgrgid(info.st_gid);
  const std::string group = owner_group ? owner_group->gr_name : std::to_string(info.st_gid);
  EXPECT_TRUE(contains(tool.err(), "Cannot open " + pty.path() + ": Permission denied.")) << tool.err();
  EXPECT_TRUE(contains(tool.err(), " must be in the group " + group + " that owns " + pty.path())) << tool.err();
  EXPECT_TRUE(contains(tool.err(), "or the program must run with the rights to it.")) << tool.err();
  EXPECT_EQ(tool.out(), echo(pty.path(), "off", "fw.bin", "update") + "MainForm created!\n");
}

// ---- a lock file left by a run that ended ----

// Removes, at the end, the lock file of `device` that the process `maker` left, if it is still there.
class LeftLock {
 public:
  LeftLock(std::string device, pid_t maker) : device_(std::move(device)), maker_(maker) {}
  LeftLock(const LeftLock&) = delete;
  LeftLock& operator=(const LeftLock&) = delete;
  ~LeftLock() {
    for (const fs::path& lock : serial_lock_files(device_)) {
      if (serial_lock_holder(lock) == maker_) fs::remove(lock);
    }
  }

 private:
  std::string device_;
  pid_t maker_;
};

struct LeftLockCase {
  const char* name;
  bool first_as_user;  // the first run is the second's user's own (else root's)
  bool first_killed;   // killed with SIGKILL (else still running)
  bool taken_over;     // the second run opens the port
};
void PrintTo(const LeftLockCase& c, std::ostream* os) { *os << c.name; }

class LeftLockSlowTest : public RunConditionsTest, public ::testing::WithParamInterface<LeftLockCase> {};

// A run killed with SIGKILL leaves its lock file in the sticky lock folder. A later run by a user of
// the port's group takes it over when that user may remove it, and otherwise says whose it is, that
// its process has ended and how to remove it; the lock of a run that still runs is "in use".
TEST_P(LeftLockSlowTest, SecondRunOfAUserInThePortsGroup) {
  const LeftLockCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as root and as nobody";
  const group* dialout = getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  ASSERT_TRUE(fs::exists(kSetpriv));
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(chown(pty.path().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(pty.path().c_str(), 0660), 0);
  // A copy in the test's folder, which nobody can reach wherever the build lives.
  const std::string program = install("install", "").string();
  std::vector<std::string> env;
  ASSERT_NO_FATAL_FAILURE(add_nobody_env(env));
  const auto as_user = [&](std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--reuid=nobody", "--regid=nogroup", "--groups=" + std::to_string(dialout->gr_gid), program});
    return args;
  };

  const std::vector<std::string> hold{"-gui", "off", "-com", pty.path(), "-cmd", "other"};
  TestChild first(c.first_as_user ? kSetpriv : program, c.first_as_user ? as_user(hold) : hold,
                  c.first_as_user ? env : std::vector<std::string>{});
  ASSERT_TRUE(first.started());
  const LeftLock left(pty.path(), first.pid());
  ASSERT_TRUE(wait_for_lock(pty.path(), first.pid())) << "the first run never opened the port";
  const fs::path lock = serial_lock_files(pty.path()).front();
  if (c.first_killed) {
    first.signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit(30s).has_value());
    ASSERT_TRUE(kill(first.pid(), 0) == -1 && errno == ESRCH) << "the first run's number is taken again";
    ASSERT_TRUE(fs::exists(lock));
    // A device's last close ends the exclusive use that the killed run had set; this terminal lives
    // on with the test's end of it, so the test ends that use as the kernel would.
    const int slave = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    EXPECT_EQ(ioctl(slave, TIOCNXCL), 0);
    close(slave);
  }

  TestChild second(kSetpriv, as_user({"-gui", "off", "-com", pty.path(), "-file", "fw.bin", "-cmd", "other"}), env);
  ASSERT_TRUE(second.started());
  if (c.taken_over) {
    ASSERT_TRUE(wait_for_lock(pty.path(), second.pid())) << "the left lock was not taken over";
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(30s), std::optional<int>(143));
    EXPECT_FALSE(contains(second.err(), "Cannot open")) << second.err();
  } else {
    EXPECT_EQ(second.wait_exit(30s), std::optional<int>(1));
    const std::string why =
        c.first_killed ? "the lock file " + lock.string() + " was left by process " + std::to_string(first.pid()) +
                             " (OmbrixOta), which has ended, and the user nobody may not remove it. Remove it as "
                             "root, its owner: sudo rm " +
                             lock.string() + "\n"
                       : "another program is using the port (Permission error while locking the device). Close that "
                         "program, or choose another port.\n";
    EXPECT_TRUE(contains(second.err(), "Cannot open " + pty.path() + ": " + why)) << second.err();
    EXPECT_EQ(second.out(), echo(pty.path(), "off", "fw.bin", "other") + "MainForm created!\n");
  }
  if (!c.first_killed) {
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(30s), std::optional<int>(143));
  }
}

INSTANTIATE_TEST_SUITE_P(Locks, LeftLockSlowTest,
                         ::testing::Values(LeftLockCase{"roots_run_killed", false, true, false},
                                           LeftLockCase{"roots_run_running", false, false, false},
                                           LeftLockCase{"own_run_killed", true, true, true}),
                         NameField());

// ---- standard error of an ordinary run ----

TEST_F(RunConditionsTest, SuccessfulDownloadWithoutRuntimeDirWritesNothingOnStandardError) {
  const fs::path fw = write_firmware(300);
  ASSERT_NO_FATAL_FAILURE(start_emulator());
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  TestChild tool(OMBRIX_EXE, {"-gui", "off", "-com", port_, "-file", fw.string(), "-cmd", "update"},
                 {"XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "TMPDIR=" + tmp.string()});
  ASSERT_TRUE(tool.started());
  std::optional<int> status = tool.wait_exit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(tool.err(), "");
  EXPECT_TRUE(ends_with(tool.out(), "Update done\nexit...\n\n")) << tool.out();
  // What the tool made there for the toolkit is private to the user.
  for (const fs::directory_entry& entry : fs::directory_iterator(tmp)) {
    EXPECT_TRUE(entry.is_directory() && !entry.is_symlink()) << entry.path();
    EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_all) << entry.path();
  }
  ASSERT_NO_FATAL_FAILURE(expect_dongle_received_the_firmware());
}

}  // namespace
