// The real OmbrixOta in console mode against the dongle emulator: whole downloads, a faulty link, and
// the other ways a console run ends. No display: the runs see no platform choice and no X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulator_port.h"
#include "file_lines.h"
#include "param_name.h"
#include "proc_usage.h"
#include "pty_pair.h"
#include "scratch_dir.h"
#include "test_child.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Console mode must choose its own platform and needs no display server.
class NoDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
  }
};
[[maybe_unused]] ::testing::Environment* const kNoDisplay =
    ::testing::AddGlobalTestEnvironment(new NoDisplayEnvironment);

// ---- the wire, written out here and not taken from the tool ----

std::uint16_t crc16_modbus(const Bytes& data) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::uint8_t lo(unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t hi(unsigned v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

unsigned block_count(const Bytes& image) { return static_cast<unsigned>(image.size() / 56 + 1); }

Bytes start_request(const Bytes& image) { return {0x04, 0x01, lo(block_count(image)), hi(block_count(image)), 0x38}; }

Bytes block_request(const Bytes& image, unsigned index) {
  const std::size_t len = index + 1 < block_count(image) ? 56 : image.size() % 56;
  Bytes r{static_cast<std::uint8_t>(len + 4), 0x03, lo(index), hi(index)};
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint8_t b = image[index * 56 + i];
    r.push_back(b);
    check ^= b;
  }
  r.push_back(check);
  return r;
}

Bytes validation_request(const Bytes& image) {
  const std::uint16_t crc = crc16_modbus(image);
  return {0x03, 0x05, lo(crc), hi(crc)};
}

Bytes random_image(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes image(size);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  return image;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string printable(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

// What a download does on the link: how often each wait timed out, and how it ended.
struct DownloadPlan {
  std::map<unsigned, int> block_timeouts;  // block index -> time-outs of that block
  int validation_timeouts = 0;
  bool succeeds = true;
};

std::string echo(const std::string& com, const std::string& file, const std::string& cmd) {
  return "initial values = { \n\t\tCOM = " + com + "\n\t\tgui = off\n\t\tfile = " + file + "\n\t\tcmd = " + cmd +
         "\n\t}\n";
}

std::string progress_texts(const Bytes& image) {
  std::string out;
  const unsigned count = block_count(image);
  for (unsigned k = 1; k < count; ++k) out += "\r process = " + std::to_string(k * 99 / count);
  return out;
}

// Everything a console download writes on standard output after the echo.
std::string expected_output(const Bytes& image, const DownloadPlan& plan) {
  std::string out = "MainForm created!\nUpdate begin...\n";
  const unsigned count = block_count(image);
  for (unsigned k = 0; k < count; ++k) {
    auto t = plan.block_timeouts.find(k);
    for (int i = 0; t != plan.block_timeouts.end() && i < t->second; ++i) {
      out += "PKT_Update_Block_Request" + std::to_string(k) + "  timeout, retry...\n";
    }
    if (k + 1 < count) out += "\r process = " + std::to_string((k + 1) * 99 / count);
  }
  out += "Update complete,wait check...\n";
  for (int i = 0; i < plan.validation_timeouts; ++i) out += "PKT_Update_Validation_Request  timeout, retry...\n";
  out += plan.succeeds ? "\r process = 100\nUpdate done\n" : "Error!!\n";
  return out + "exit...\n\n";
}

// The requests as the emulator logs them, a re-send after each time-out; the tenth time-out of a
// wait sends nothing more.
std::vector<std::string> expected_requests(const Bytes& image, const DownloadPlan& plan) {
  std::vector<std::string> lines{"RX " + hex(start_request(image))};
  for (unsigned k = 0; k < block_count(image); ++k) {
    auto t = plan.block_timeouts.find(k);
    const int sends = 1 + (t == plan.block_timeouts.end() ? 0 : t->second);
    for (int i = 0; i < sends; ++i) lines.push_back("RX " + hex(block_request(image, k)));
  }
  const int validations = plan.validation_timeouts + (plan.succeeds ? 1 : 0);
  for (int i = 0; i < validations; ++i) lines.push_back("RX " + hex(validation_request(image)));
  return lines;
}

std::vector<std::string> with_tag(const std::vector<std::string>& lines, const std::string& tag) {
  std::vector<std::string> out;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
               [&](const std::string& l) { return l.rfind(tag, 0) == 0; });
  return out;
}

class ConsoleRunTest : public ::testing::Test {
 protected:
  std::string temp_path(const std::string& name) const { return scratch_.file(name); }

  // The emulator with a packet log and the rebuilt image; `port_` is the terminal it prints.
  void start_emulator(std::vector<std::string> faults) {
    log_path_ = temp_path("wire.log");
    image_out_ = temp_path("rebuilt.bin");
    std::vector<std::string> args{"--log", log_path_, "--image-out", image_out_};
    args.insert(args.end(), faults.begin(), faults.end());
    emulator_ = std::make_unique<TestChild>(DONGLE_EMULATOR_EXE, args);
    ASSERT_NO_FATAL_FAILURE(read_emulator_port(*emulator_, port_));
  }

  // Ends the emulator (SIGTERM), so that its log and image are complete.
  void stop_emulator() {
    emulator_->signal(SIGTERM);
    std::optional<int> status = emulator_->wait_exit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << emulator_->err();
  }

  std::string write_firmware(const Bytes& image) {
    const std::string path = temp_path("fw.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
  }

  // A copy of the program in a folder of the test's own, with `layout` as config/display.ini beside
  // it; gives the copy's path.
  std::filesystem::path install_with_layout(const std::string& layout) {
    const std::filesystem::path dir = temp_path("install");
    std::filesystem::create_directories(dir / "config");
    const std::filesystem::path exe = dir / "OmbrixOta";
    std::filesystem::copy_file(OMBRIX_EXE, exe);
    std::ofstream(dir / "config" / "display.ini", std::ios::binary) << layout;
    return exe;
  }

  std::unique_ptr<TestChild> start_tool(const std::vector<std::string>& args) {
    auto tool = std::make_unique<TestChild>(OMBRIX_EXE, args);
    EXPECT_TRUE(tool->started());
    return tool;
  }

  ScratchDir scratch_{"console"};  // first: outlives the emulator that writes into it
  std::unique_ptr<TestChild> emulator_;
  std::string port_;
  std::string log_path_;
  std::string image_out_;
};

// ---- whole downloads on a healthy link ----

struct ImageCase {
  const char* name;
  std::size_t size;
  const char* progress;  // the middle progress texts written out; nullptr: too many to write out
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class DownloadSlowTest : public ConsoleRunTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(DownloadSlowTest, ConsoleRunDownloadsTheFileAndExitsZero) {
  const ImageCase& c = GetParam();
  const Bytes image = random_image(c.size, 20240501u);
  const std::string fw = write_firmware(image);
  ASSERT_NO_FATAL_FAILURE(start_emulator({}));

  auto tool = start_tool({"-gui", "off", "-com", port_, "-file", fw, "-cmd", "update"});
  ASSERT_TRUE(tool->wait_for_output("Update done\n", 120s)) << printable(tool->out()) << tool->err();
  const auto done_at = Clock::now();
  ASSERT_TRUE(tool->wait_for_output("exit...\n\n", 10s)) << printable(tool->out());
  // The end of a finished run is noticed within a few ms; the bound is loose for loaded machines.
  EXPECT_LT(Clock::now() - done_at, 1500ms);
  std::optional<int> status = tool->wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << "the run did not end";
  EXPECT_EQ(*status, 0) << tool->err();

  const std::string out = tool->out();
  EXPECT_EQ(printable(out), printable(echo(port_, fw, "update") + expected_output(image, {})));
  if (c.progress != nullptr) {
    EXPECT_EQ(progress_texts(image), c.progress);
    EXPECT_NE(out.find(std::string("Update begin...\n") + c.progress + "Update complete,wait check...\n"),
              std::string::npos)
        << printable(out);
  }
  EXPECT_EQ(out.find("\ncrc"), std::string::npos);
  EXPECT_EQ(out.find("Key Code"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(stop_emulator());
  EXPECT_EQ(read_file(image_out_), image);
  // Stop and wait: every request after the confirm of the one before.
  std::vector<std::string> wire{"RX " + hex(start_request(image)), "TX 02 02 00"};
  for (unsigned k = 0; k < block_count(image); ++k) {
    wire.push_back("RX " + hex(block_request(image, k)));
    wire.push_back("TX " + hex({0x04, 0x04, lo(k), hi(k), 0x00}));
  }
  wire.push_back("RX " + hex(validation_request(image)));
  wire.push_back("TX 02 06 00");
  EXPECT_EQ(read_lines(log_path_), wire);
}

INSTANTIATE_TEST_SUITE_P(Images, DownloadSlowTest,
                         ::testing::Values(ImageCase{"empty", 0, ""}, ImageCase{"one_block", 56, "\r process = 49"},
                                           ImageCase{"two_blocks", 112, "\r process = 33\r process = 66"},
                                           ImageCase{"largest", 131072, nullptr}),
                         NameField());

TEST(WireHelpersTest, CrcAndBlockLayoutMatchTheKnownValues) {
  EXPECT_EQ(crc16_modbus({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);
  EXPECT_EQ(crc16_modbus({}), 0xFFFF);
  const Bytes image(131072, 0);
  EXPECT_EQ(hex(start_request(image)), "04 01 25 09 38");
  EXPECT_EQ(block_request(image, 2340).size(), 32u + 5u);
  EXPECT_EQ(hex(block_request(Bytes(112, 1), 2)), "04 03 02 00 00");
}

// ---- a faulty link ----

struct FaultCase {
  const char* name;
  std::size_t size;
  std::vector<std::string> faults;  // emulator options
  DownloadPlan plan;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyLinkSlowTest : public ConsoleRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyLinkSlowTest, RetriesWhereALineIsLostAndEndsAsThePlanSays) {
  const FaultCase& c = GetParam();
  const Bytes image = random_image(c.size, 77u);
  const std::string fw = write_firmware(image);
  ASSERT_NO_FATAL_FAILURE(start_emulator(c.faults));

  auto tool = start_tool({"-gui", "off", "-com", port_, "-file", fw, "-cmd", "update"});
  std::optional<int> status = tool->wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the run did not end: " << printable(tool->out());
  EXPECT_EQ(*status, c.plan.succeeds ? 0 : 1) << tool->err();
  const std::string out = tool->out();
  EXPECT_EQ(printable(out), printable(echo(port_, fw, "update") + expected_output(image, c.plan)));
  // Key reports and their lines stay out of the console.
  EXPECT_EQ(out.find("Key Code"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(stop_emulator());
  EXPECT_EQ(with_tag(read_lines(log_path_), "RX "), expected_requests(image, c.plan));
  EXPECT_EQ(read_file(image_out_), image);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyLinkSlowTest,
    ::testing::Values(
        // The second block's confirm never comes: one time-out, the block again, then on.
        FaultCase{"dropped_block_reply", 300, {"--drop", "3:2"}, {{{1u, 1}}, 0, true}},
        // A complete packet of no known type just before a confirm changes nothing.
        FaultCase{
            "junk_packet_before_confirm", 300, {"--inject-before", "3:3:01 41", "--inject-before", "1:1:02 7F 55"}, {}},
        // A length byte of 255 swallows the confirm behind it; the re-send finds the framing again.
        FaultCase{"length_byte_swallows_confirm", 300, {"--inject-before", "3:3:FF 00"}, {{{2u, 1}}, 0, true}},
        FaultCase{"key_reports_during_download",
                  300,
                  {"--inject-before", "1:1:04 21 F1 00 15", "--inject-before", "3:2:04 21 F1 00 15", "--inject-before",
                   "3:6:04 21 F1 03 16", "--inject-before", "5:1:04 21 F1 00 15"},
                  {}},
        FaultCase{"replies_a_byte_at_a_time", 300, {"--byte-by-byte"}, {}},
        // A dongle that never confirms the validation: ten time-outs, then the error.
        FaultCase{"validation_never_answered", 100, {"--mute", "5"}, {{}, 10, false}}),
    NameField());

// The dongle goes away while the tool waits for the last block's confirm. The emulator closes only
// once that request has arrived, so the tool has read every confirm before: what it shows does not
// depend on how fast either side runs.
TEST_F(ConsoleRunTest, DeviceGoneMidTransferEndsAtOnceNamingTheCause) {
  const Bytes image = random_image(300, 5u);  // blocks 0 to 5
  const std::string fw = write_firmware(image);
  ASSERT_NO_FATAL_FAILURE(start_emulator({"--drop", "3:6", "--close-after", "3:6"}));
  auto tool = start_tool({"-gui", "off", "-com", port_, "-file", fw, "-cmd", "update"});

  std::optional<int> emu_status = emulator_->wait_exit(60s);
  ASSERT_TRUE(emu_status.has_value()) << printable(tool->out());
  EXPECT_EQ(*emu_status, 0);
  const auto gone_at = Clock::now();
  std::optional<int> status = tool->wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << printable(tool->out());
  // Ten block time-outs would take six seconds; the loss ends the run long before.
  EXPECT_LT(Clock::now() - gone_at, 5s);
  EXPECT_EQ(*status, 1) << tool->err();

  // Up to the fifth confirmed block, then the cause and the error. A machine too slow to hear of the
  // hang-up within a block's time-out may log that time-out first; nothing else may come between.
  const std::string out = tool->out();
  const std::string head = echo(port_, fw, "update") + "MainForm created!\nUpdate begin...\n" +
                           "\r process = 16\r process = 33\r process = 49\r process = 66\r process = 82";
  ASSERT_EQ(out.compare(0, head.size(), head), 0) << printable(out);
  std::string rest = out.substr(head.size());
  const std::string timeout_line = "PKT_Update_Block_Request5  timeout, retry...\n";
  while (rest.compare(0, timeout_line.size(), timeout_line) == 0) rest.erase(0, timeout_line.size());
  const std::string cause = port_ + ": the device hung up\n";
  EXPECT_EQ(rest, cause + "Error!!\nexit...\n\n") << printable(out) << tool->err();
  // Scripts read the cause on standard error too.
  EXPECT_EQ(tool->err(), cause);

  std::vector<std::string> sent = with_tag(read_lines(log_path_), "RX ");
  ASSERT_GE(sent.size(), 7u);
  EXPECT_EQ(sent[6], "RX " + hex(block_request(image, 5)));
}

// The dongle goes away while key reports arrive and no procedure runs: the same cause, on standard
// output and standard error, and the run waits on for its signal.
TEST_F(ConsoleRunTest, DeviceGoneWhileKeyReportsArriveIsNamed) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto tool = start_tool({"-gui", "off", "-com", pty.path(), "-cmd", "none"});
  // Each report is read before the next goes; the first may wait for the port to open.
  for (int i = 0; i < 50; ++i) {
    pty.send({0x04, 0x21, 0xF1, 0x00, 0x15});
    ASSERT_TRUE(pty.wait_until_read(30s)) << "report " << i << " never read\n" << tool->out() << tool->err();
  }
  pty.send({0x04, 0x21, 0xF1, 0x00, 0x16});
  pty.close_master();

  // Whatever the cause says, the run goes on until its signal; the whole output is compared after.
  ASSERT_TRUE(tool->wait_for_output(pty.path() + ": ", 30s)) << tool->out() << tool->err();
  ASSERT_TRUE(catches_signal(tool->pid(), SIGTERM));  // installed before the port opened
  tool->signal(SIGTERM);
  std::optional<int> status = tool->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 143);
  const std::string cause = pty.path() + ": the device hung up\n";
  EXPECT_EQ(tool->out(), echo(pty.path(), "", "none") + "MainForm created!\n" + cause) << tool->err();
  EXPECT_EQ(tool->err(), cause);
}

// ---- the other ways out of a console run ----

TEST_F(ConsoleRunTest, UpdateWithoutAFileSaysSoAndExitsOne) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto tool = start_tool({"-gui", "off", "-com", pty.path(), "-cmd", "update"});
  std::optional<int> status = tool->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(tool->out(), echo(pty.path(), "", "update") + "MainForm created!\nfile can't open\nexit...\n\n");
  EXPECT_TRUE(pty.take().empty());
}

// A run whose "-com" names no port opens the one chosen from the system's list; standard error says
// which and why, and standard output keeps its bytes. Whether that port opens depends on the machine:
// either way the port named is the one the run used.
struct NoPortCase {
  const char* name;
  std::vector<std::string> com;
  const char* before_echo;
  const char* why;  // the end of the note
};
void PrintTo(const NoPortCase& c, std::ostream* os) { *os << c.name; }

class NoPortNamedTest : public ConsoleRunTest, public ::testing::WithParamInterface<NoPortCase> {};

TEST_P(NoPortNamedTest, StandardErrorNamesThePortChosenAndWhy) {
  const NoPortCase& c = GetParam();
  std::vector<std::string> args{"-gui", "off"};
  args.insert(args.end(), c.com.begin(), c.com.end());
  args.insert(args.end(), {"-cmd", "update"});
  auto tool = start_tool(args);
  std::optional<int> status = tool->wait_exit(60s);
  ASSERT_TRUE(status.has_value()) << tool->out() << tool->err();
  EXPECT_EQ(*status, 1) << tool->err();

  const std::string err = tool->err();
  const std::string note = err.substr(0, err.find('\n'));
  ASSERT_TRUE(note.rfind("Port: /", 0) == 0) << "no port named on standard error:\n"
                                             << err << "standard output:\n"
                                             << tool->out();
  const std::string why = c.why;
  ASSERT_GE(note.size(), why.size()) << err;
  EXPECT_EQ(note.substr(note.size() - why.size()), why) << err;
  const std::string device = note.substr(6, note.find_first_of(" ,", 6) - 6);
  const std::string rest = err.substr(std::min(err.size(), note.size() + 1));
  const std::string head = c.before_echo + echo("0", "", "update") + "MainForm created!\n";
  if (rest.rfind("Cannot open ", 0) == 0) {
    EXPECT_EQ(rest.rfind("Cannot open " + device + ": ", 0), 0u) << err;
    EXPECT_EQ(tool->out(), head);
  } else {
    // The port opened: the run goes on to the file, which it was not given.
    EXPECT_EQ(rest, "no firmware file given\n");
    EXPECT_EQ(tool->out(), head + "file can't open\nexit...\n\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, NoPortNamedTest,
    ::testing::Values(NoPortCase{"none", {}, "", "no \"-com\" was given."},
                      NoPortCase{"zero", {"-com", "0"}, "", "\"-com 0\" names no port."},
                      NoPortCase{
                          "no_number", {"-com", "zz"}, "the COM number is wrong!\n", "\"-com zz\" is no port number."}),
    NameField());

TEST_F(ConsoleRunTest, PortThatCannotOpenIsNamedOnStandardErrorAndEndsTheRun) {
  const auto started = Clock::now();
  const std::string missing = missing_device_path();
  auto tool = start_tool({"-gui", "off", "-com", missing, "-file", "fw.bin", "-cmd", "update"});
  std::optional<int> status = tool->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_NE(tool->err().find(missing), std::string::npos) << tool->err();
  EXPECT_EQ(tool->out(), echo(missing, "fw.bin", "update") + "MainForm created!\n");
}

struct SignalCase {
  const char* name;
  int sig;
  int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignalSlowTest : public ConsoleRunTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignalSlowTest, RunWithoutUpdateWaitsUntilASignalEndsItCleanly) {
  const SignalCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto tool = start_tool({"-gui", "off", "-com", pty.path(), "-cmd", "other"});
  ASSERT_TRUE(tool->wait_for_output("MainForm created!\n", 30s)) << tool->err();
  const auto deadline = Clock::now() + 30s;
  while (!catches_signal(tool->pid(), c.sig) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(catches_signal(tool->pid(), c.sig));
  // It keeps running and starts nothing.
  EXPECT_FALSE(tool->wait_exit(700ms).has_value());
  EXPECT_TRUE(pty.take().empty());

  tool->signal(c.sig);
  // A clean exit with the status, not a death by the signal (the child stays waitable).
  siginfo_t info{};
  while (Clock::now() < deadline) {
    info = {};
    if (waitid(P_PID, static_cast<id_t>(tool->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(info.si_pid, 0) << "no exit after the signal";
  EXPECT_EQ(info.si_code, CLD_EXITED);
  EXPECT_EQ(info.si_status, c.status);
  std::optional<int> status = tool->wait_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, c.status);
  EXPECT_EQ(tool->out(), echo(pty.path(), "", "other") + "MainForm created!\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalSlowTest,
                         ::testing::Values(SignalCase{"term", SIGTERM, 143}, SignalCase{"int", SIGINT, 130},
                                           SignalCase{"hup", SIGHUP, 129}),
                         NameField());

struct BadKeyCodeCase {
  const char* name;
  std::string item0_cmd;
  std::string item1_cmd;
  std::string message;  // the conversion message and the line after it, up to the layout's path
  const char* where;    // after the path
};
void PrintTo(const BadKeyCodeCase& c, std::ostream* os) { *os << c.name; }

class BadKeyCodeTest : public ConsoleRunTest, public ::testing::WithParamInterface<BadKeyCodeCase> {};

// Standard error says what is wrong, whole, and where: the layout file and the key's section.
TEST_P(BadKeyCodeTest, EndsStartUpNamingTheFileAndTheKey) {
  const BadKeyCodeCase& c = GetParam();
  const std::filesystem::path exe = install_with_layout(
      "[common]\nITEMCNT=2\nmode=0\n[ITEM0]\nname=OK\ntype=retangle\nx=10\ny=10\nwidth=50\nheight=30\nvalid=1\n"
      "cmd=" +
      c.item0_cmd + "\n[ITEM1]\nname=UP\nx=10\ny=60\nwidth=50\nheight=30\nvalid=1\ncmd=" + c.item1_cmd + "\n");
  PtyPair pty;
  ASSERT_TRUE(pty.ok());

  TestChild tool(exe.string(), {"-gui", "off", "-com", pty.path()});
  ASSERT_TRUE(tool.started());
  std::optional<int> status = tool.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(tool.err(), c.message + (exe.parent_path() / "config" / "display.ini").string() + c.where);
  EXPECT_EQ(tool.out(), echo(pty.path(), "", "") + "MainForm created!\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, BadKeyCodeTest,
                         ::testing::Values(BadKeyCodeCase{"letters_in_the_first_key", "K1", "0x15",
                                                          "'K1' is not a valid integer value.\n",
                                                          ": section [ITEM0], key cmd\n"},
                                           // Printed whole, the NUL byte and what follows it included.
                                           BadKeyCodeCase{"nul_byte_in_the_second_key", "0x20", std::string("z\0z", 3),
                                                          std::string("'z\0z' is not a valid integer value.\n", 36),
                                                          ": section [ITEM1], key cmd\n"}),
                         NameField());

// ---- a damaged layout: a key name megabytes long ----

struct DamagedLayoutCase {
  const char* name;
  bool stopped_by_sigterm;  // SIGTERM halfway through the download; else the download to its end
};
void PrintTo(const DamagedLayoutCase& c, std::ostream* os) { *os << c.name; }

class DamagedLayoutSlowTest : public ConsoleRunTest, public ::testing::WithParamInterface<DamagedLayoutCase> {};

// Nothing draws the simulator in console mode, where it is never shown, so its huge key name holds up
// neither the download (which would lose its confirms to time-outs while the main thread laid the
// name out) nor the end of the run at a signal.
TEST_P(DamagedLayoutSlowTest, NeitherTheDownloadNorASignalWaitsOnIt) {
  const DamagedLayoutCase& c = GetParam();
  const std::filesystem::path exe =
      install_with_layout("[common]\nITEMCNT=2\nmode=1\n[ITEM0]\nname=" + std::string(16 << 20, 'W') +
                          "\ntype=retangle\nx=10\ny=10\nwidth=50\nheight=30\nvalid=1\ncmd=0x15\n"
                          "[ITEM1]\nname=UP\nx=10\ny=60\nwidth=50\nheight=30\nvalid=1\ncmd=0x16\n");
  const Bytes image = random_image(20000, 15u);
  const std::string fw = write_firmware(image);
  ASSERT_NO_FATAL_FAILURE(start_emulator({}));

  TestChild tool(exe.string(), {"-gui", "off", "-com", port_, "-file", fw, "-cmd", "update"});
  ASSERT_TRUE(tool.started());
  if (c.stopped_by_sigterm) {
    ASSERT_TRUE(tool.wait_for_output("\r process = 49", 120s)) << printable(tool.out()) << tool.err();
    tool.signal(SIGTERM);
    const std::optional<int> status = tool.wait_exit(10s);
    ASSERT_TRUE(status.has_value()) << "no end within 10 s of SIGTERM: " << printable(tool.out()) << tool.err();
    EXPECT_EQ(*status, 143) << tool.err();
    EXPECT_FALSE(tool.killed_by_signal());
    EXPECT_EQ(tool.out().find("timeout"), std::string::npos) << printable(tool.out());
  } else {
    const std::optional<int> status = tool.wait_exit(120s);
    ASSERT_TRUE(status.has_value()) << printable(tool.out()) << tool.err();
    EXPECT_EQ(*status, 0) << tool.err();
    EXPECT_EQ(printable(tool.out()), printable(echo(port_, fw, "update") + expected_output(image, {}))) << tool.err();
  }
  ASSERT_NO_FATAL_FAILURE(stop_emulator());
}

INSTANTIATE_TEST_SUITE_P(Runs, DamagedLayoutSlowTest,
                         ::testing::Values(DamagedLayoutCase{"download_to_its_end", false},
                                           DamagedLayoutCase{"sigterm_halfway", true}),
                         NameField());

}  // namespace
