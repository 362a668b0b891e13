// The dongle emulator driven by hand over its pseudo-terminal, playing the tool's side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulator_port.h"
#include "param_name.h"
#include "scratch_dir.h"
#include "test_child.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is i * 37 + 11 kept to its low eight bits, e.g. 11, 48, 85 for i = 0, 1, 2; being fixed,
// the CRCs in the download cases can be given as constants.
Bytes pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return b;
}

// Start request: length byte 4 (the bytes after it), type 01, block count low byte first, then
// block size; count 4 with size 56 gives 04 01 04 00 38.
Bytes start_request(unsigned count, unsigned size) {
  return {0x04, 0x01, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(size)};
}

// The length byte counts type, two index bytes, data and check byte, so 56 data bytes give 0x3C;
// the check byte is the XOR of the data, and a non-zero check_flip spoils it on purpose.
Bytes block_request(unsigned index, const std::uint8_t* data, std::size_t size, std::uint8_t check_flip = 0) {
  Bytes r{static_cast<std::uint8_t>(size + 4), 0x03, static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(index >> 8)};
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < size; ++i) {
    r.push_back(data[i]);
    check ^= data[i];
  }
  r.push_back(static_cast<std::uint8_t>(check ^ check_flip));
  return r;
}

// Status 00 is what an accepted block gets; the tests below expect 01 for a wrong check byte and
// 02 for the other refusals.
Bytes block_confirm(unsigned index, std::uint8_t status) {
  return {0x04, 0x04, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), status};
}

// The CRC goes low byte first, as the emulator compares it with its own over the stored image.
Bytes validation_request(std::uint16_t crc) {
  return {0x03, 0x05, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
}

// Joins requests so that several can go out in one write.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Read in binary mode so the bytes compare unchanged with the image sent.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DongleEmulatorTest : public ::testing::Test {
 protected:
  // Only a terminal that start() opened is closed; fd_ stays -1 otherwise.
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Starts the emulator and opens the terminal whose path it prints first.
  void start(std::vector<std::string> args) {
    emu_ = std::make_unique<TestChild>(DONGLE_EMULATOR_EXE, args);
    ASSERT_NO_FATAL_FAILURE(read_emulator_port(*emu_, path_));
    // O_NOCTTY keeps the test from taking the terminal as its controlling one; O_CLOEXEC keeps it
    // out of later children.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd_, 0) << path_;
    termios t{};
    ASSERT_EQ(tcgetattr(fd_, &t), 0);
    // Raw mode, so that bytes such as 0x0A, 0x0D or 0x03 pass without echo, translation or line
    // buffering.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
  }

  // A short write fails the test: every request is meant to reach the emulator in one piece unless
  // sent byte by byte on purpose.
  void send(const Bytes& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Up to n bytes: fewer only when the time ran out or the terminal hung up. `reads` counts the
  // read calls that brought bytes.
  Bytes receive(std::size_t n, std::chrono::milliseconds timeout = 5s, int* reads = nullptr) {
    Bytes out;
    // One deadline for the whole call: each poll waits only the time still left, so slow trickling
    // replies cannot stretch it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buf[512];
      // Never reads past n, so the bytes of a later reply stay in the terminal for the next call.
      ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      // Zero or an error here means the emulator hung up its side.
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
      if (reads) ++*reads;
    }
    return out;
  }

  // The reply size must be known exactly; asking for too many would wait the full time-out.
  Bytes exchange(const Bytes& request, std::size_t reply_size) {
    send(request);
    return receive(reply_size);
  }

  // Sends the whole image as the tool would (56-byte blocks, the last possibly empty), each block
  // confirmed with 04 04 idx 00.
  void download_blocks(const Bytes& image) {
    // A size that is a multiple of 56 still gets a last, empty block: 56 bytes give 2 blocks (56
    // and 0), 130 give 3 (56, 56, 18).
    const unsigned count = static_cast<unsigned>(image.size() / 56 + 1);
    ASSERT_EQ(exchange(start_request(count, 56), 3), (Bytes{0x02, 0x02, 0x00}));
    for (unsigned i = 0; i < count; ++i) {
      std::size_t len = i + 1 < count ? 56 : image.size() % 56;
      ASSERT_EQ(exchange(block_request(i, image.data() + i * 56, len), 5), block_confirm(i, 0)) << "block " << i;
    }
  }

  std::string temp_path(const std::string& name) const { return scratch_.file(name); }

  ScratchDir scratch_{"emu"};  // first: outlives the emulator that writes into it
  std::unique_ptr<TestChild> emu_;
  std::string path_;
  int fd_ = -1;
};

struct DownloadCase {
  const char* name;
  Bytes image;
  std::uint16_t crc;  // CRC-16/MODBUS of the image, worked out apart
};
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class DownloadTest : public DongleEmulatorTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, WholeDownloadValidatesAndRebuildsTheImage) {
  const DownloadCase& c = GetParam();
  const std::string out = temp_path("image.bin");
  ASSERT_NO_FATAL_FAILURE(start({"--image-out", out}));
  ASSERT_NO_FATAL_FAILURE(download_blocks(c.image));

  // A validation with the CRC's high byte flipped gets status 01 and does not end the download:
  // the right CRC sent next still gets 00.
  EXPECT_EQ(exchange(validation_request(static_cast<std::uint16_t>(c.crc ^ 0x0100)), 3), (Bytes{0x02, 0x06, 0x01}));
  EXPECT_EQ(exchange(validation_request(c.crc), 3), (Bytes{0x02, 0x06, 0x00}));
  EXPECT_EQ(read_file(out), c.image);
}

// The empty image is one empty block, and its CRC is the register's start value FFFF since no byte
// is fed in.
INSTANTIATE_TEST_SUITE_P(Images, DownloadTest,
                         ::testing::Values(DownloadCase{"empty", {}, 0xFFFF},
                                           DownloadCase{
                                               "check_string", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
                                           DownloadCase{"one_block_then_empty", pattern(56), 0xB7A6},
                                           DownloadCase{"three_blocks", pattern(130), 0x4FE9},
                                           DownloadCase{"eleven_blocks", pattern(560), 0xE95E}),
                         NameField());

TEST_F(DongleEmulatorTest, RequestsSplitOverManyWritesAreFramedWhole) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  // One byte per write: the emulator must gather the five bytes into a single start request.
  for (std::uint8_t b : start_request(1, 56)) send({b});
  EXPECT_EQ(receive(3), (Bytes{0x02, 0x02, 0x00}));
  // Two requests in one write: both answered, in order.
  send(concat({Bytes{0x01, 0x0B}, Bytes{0x03, 0x30, 0xD0, 0x10}}));
  // The revision query 01 0B and the echo request 03 30 D0 10 get their replies back to back,
  // eight bytes in all.
  EXPECT_EQ(receive(8), (Bytes{0x03, 0x0C, 0x02, 0x01, 0x03, 0x31, 0xD0, 0x10}));
}

struct BlockFault {
  const char* name;
  // Whether a start request for 2 blocks goes first, so that a refusal cannot come from a missing
  // start alone.
  bool started;
  Bytes request;
  Bytes confirm;
};
void PrintTo(const BlockFault& c, std::ostream* os) { *os << c.name; }

class BlockFaultTest : public DongleEmulatorTest, public ::testing::WithParamInterface<BlockFault> {};

TEST_P(BlockFaultTest, RefusedBlockIsNotStored) {
  const BlockFault& c = GetParam();
  const std::string out = temp_path("image.bin");
  ASSERT_NO_FATAL_FAILURE(start({"--image-out", out}));
  if (c.started) {
    ASSERT_EQ(exchange(start_request(2, 56), 3), (Bytes{0x02, 0x02, 0x00}));
  }
  EXPECT_EQ(exchange(c.request, 5), c.confirm);
  // Nothing was stored: the image is still empty, whose CRC is FFFF.
  EXPECT_EQ(exchange(validation_request(0xFFFF), 3), (Bytes{0x02, 0x06, 0x00}));
  EXPECT_EQ(read_file(out), Bytes{});
}

// Kept at namespace scope so its data() stays valid while the cases below are built from it.
const Bytes kBlock = pattern(56);

// With a start for 2 blocks, index 2 is past the last valid index 1; 57 bytes exceed the block
// size 56; a length of 3 covers type and index but leaves no check byte.
INSTANTIATE_TEST_SUITE_P(
    Faults, BlockFaultTest,
    ::testing::Values(
        BlockFault{"wrong_check_byte", true, block_request(0, kBlock.data(), 56, 0x01),
                   Bytes{0x04, 0x04, 0x00, 0x00, 0x01}},
        BlockFault{"no_start_request", false, block_request(0, kBlock.data(), 56), Bytes{0x04, 0x04, 0x00, 0x00, 0x02}},
        BlockFault{"index_beyond_count", true, block_request(2, kBlock.data(), 56),
                   Bytes{0x04, 0x04, 0x02, 0x00, 0x02}},
        BlockFault{"longer_than_block_size", true, block_request(0, pattern(57).data(), 57),
                   Bytes{0x04, 0x04, 0x00, 0x00, 0x02}},
        BlockFault{"no_check_byte", true, Bytes{0x03, 0x03, 0x00, 0x00}, Bytes{0x04, 0x04, 0x00, 0x00, 0x02}}),
    NameField());

TEST_F(DongleEmulatorTest, WrongCheckByteThenRightOneStoresTheBlock) {
  const std::string out = temp_path("image.bin");
  ASSERT_NO_FATAL_FAILURE(start({"--image-out", out}));
  const Bytes image = pattern(9);
  ASSERT_EQ(exchange(start_request(1, 56), 3), (Bytes{0x02, 0x02, 0x00}));
  // Flipping bit 0x80 of the check byte gets status 01; the same block with the right byte is then
  // taken, so a refusal leaves the block open for a re-send.
  EXPECT_EQ(exchange(block_request(0, image.data(), 9, 0x80), 5), (Bytes{0x04, 0x04, 0x00, 0x00, 0x01}));
  EXPECT_EQ(exchange(block_request(0, image.data(), 9), 5), (Bytes{0x04, 0x04, 0x00, 0x00, 0x00}));
  // A CRC of 0000 does not match these nine bytes, so 01 comes back, and the stored block is still
  // written out.
  EXPECT_EQ(exchange(validation_request(0x0000), 3), (Bytes{0x02, 0x06, 0x01}));
  EXPECT_EQ(read_file(out), image);
}

TEST_F(DongleEmulatorTest, OtaProgressAdvancesByStepUpToTheTotalAndRestartsWithEachStart) {
  // Total 7, step 3: the 01 09 replies read 3, 6, then 7 and 7, held at the total; the next 01 07
  // starts the count again, so 3 follows.
  ASSERT_NO_FATAL_FAILURE(start({"--ota-total", "7", "--ota-step", "3"}));
  EXPECT_EQ(exchange({0x01, 0x07}, 5), (Bytes{0x04, 0x08, 0x00, 0x07, 0x00}));
  for (std::uint8_t done : {3, 6, 7, 7}) {
    EXPECT_EQ(exchange({0x01, 0x09}, 5), (Bytes{0x04, 0x0A, 0x00, done, 0x00}));
  }
  EXPECT_EQ(exchange({0x01, 0x07}, 5), (Bytes{0x04, 0x08, 0x00, 0x07, 0x00}));
  EXPECT_EQ(exchange({0x01, 0x09}, 5), (Bytes{0x04, 0x0A, 0x00, 0x03, 0x00}));
}

TEST_F(DongleEmulatorTest, DefaultsRevisionAndVendorEcho) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  // With no options the 01 07 reply carries C8 and the first 01 09 reply 0A; the revision goes out
  // as 02 01, and the two vendor bytes are echoed back unchanged.
  EXPECT_EQ(exchange({0x01, 0x07}, 5), (Bytes{0x04, 0x08, 0x00, 0xC8, 0x00}));
  EXPECT_EQ(exchange({0x01, 0x09}, 5), (Bytes{0x04, 0x0A, 0x00, 0x0A, 0x00}));
  EXPECT_EQ(exchange({0x01, 0x0B}, 4), (Bytes{0x03, 0x0C, 0x02, 0x01}));
  EXPECT_EQ(exchange({0x03, 0x30, 0xCB, 0x10}, 4), (Bytes{0x03, 0x31, 0xCB, 0x10}));
  EXPECT_EQ(exchange({0x03, 0x30, 0xFD, 0x10}, 4), (Bytes{0x03, 0x31, 0xFD, 0x10}));
}

TEST_F(DongleEmulatorTest, RevisionIsConfigurable) {
  ASSERT_NO_FATAL_FAILURE(start({"--revision", "0x1234"}));
  // 0x1234 goes out low byte first, as 34 12.
  EXPECT_EQ(exchange({0x01, 0x0B}, 4), (Bytes{0x03, 0x0C, 0x34, 0x12}));
}

// A withheld reply is caught by the next one: replies keep request order, so the first reply read
// belongs to the request after the withheld one.
TEST_F(DongleEmulatorTest, DropWithholdsOnlyTheCountedReplies) {
  const Bytes image = pattern(200);
  // Both the spaced and the "=" form of an option are taken; each value is a type and the
  // occurrence of it whose reply is withheld.
  ASSERT_NO_FATAL_FAILURE(start({"--drop", "3:2", "--drop=4:3", "--drop", "2:1"}));
  // The sends made without reading are the ones whose replies the drops withhold; if any of those
  // replies went out, the next exchange would read it instead of its own and fail.
  send(start_request(4, 56));
  EXPECT_EQ(exchange(start_request(4, 56), 3), (Bytes{0x02, 0x02, 0x00}));
  EXPECT_EQ(exchange(block_request(0, image.data(), 56), 5), block_confirm(0, 0));
  send(block_request(1, image.data() + 56, 56));
  send(block_request(1, image.data() + 56, 56));
  EXPECT_EQ(exchange(block_request(1, image.data() + 56, 56), 5), block_confirm(1, 0));
  EXPECT_EQ(exchange(block_request(2, image.data() + 112, 56), 5), block_confirm(2, 0));
}

TEST_F(DongleEmulatorTest, MutedTypeIsNeverAnswered) {
  // Types may be given in decimal or hex.
  ASSERT_NO_FATAL_FAILURE(start({"--mute", "11", "--mute", "0x31"}));
  send({0x01, 0x0B});
  send({0x03, 0x30, 0xD0, 0x10});
  send({0x01, 0x0B});
  // Were any muted request answered, that reply would arrive first and this comparison would fail.
  EXPECT_EQ(exchange({0x01, 0x07}, 5), (Bytes{0x04, 0x08, 0x00, 0xC8, 0x00}));
}

struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  Bytes request;
  Bytes reply;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusOverrideTest : public DongleEmulatorTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusOverrideTest, ReplyCarriesTheChosenStatus) {
  const StatusCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(c.args));
  // The status byte sits where each reply type keeps it: third in 02 02 and 02 06, last in the
  // block confirm, second after the type in 04 08 and 04 0A.
  EXPECT_EQ(exchange(c.request, c.reply.size()), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Types, StatusOverrideTest,
    ::testing::Values(StatusCase{"start_update", {"--status", "2:1"}, start_request(1, 56), {0x02, 0x02, 0x01}},
                      StatusCase{
                          "block", {"--status", "3:5"}, {0x04, 0x03, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x00, 0x00, 0x05}},
                      StatusCase{"validation", {"--status", "0x06:0"}, {0x03, 0x05, 0x00, 0x00}, {0x02, 0x06, 0x00}},
                      StatusCase{"no_remote", {"--status", "7:2"}, {0x01, 0x07}, {0x04, 0x08, 0x02, 0xC8, 0x00}},
                      StatusCase{"ota_failed", {"--status", "9:3"}, {0x01, 0x09}, {0x04, 0x0A, 0x03, 0x0A, 0x00}}),
    NameField());

TEST_F(DongleEmulatorTest, InjectedBytesGoJustBeforeTheCountedReply) {
  const Bytes image = pattern(112);
  ASSERT_NO_FATAL_FAILURE(
      start({"--inject-before", "3:2:04 21 F1 00 15", "--inject-before", "11:1:FF0013", "--drop", "11:1"}));
  ASSERT_EQ(exchange(start_request(3, 56), 3), (Bytes{0x02, 0x02, 0x00}));
  EXPECT_EQ(exchange(block_request(0, image.data(), 56), 5), block_confirm(0, 0));
  EXPECT_EQ(exchange(block_request(1, image.data() + 56, 56), 10),
            concat({Bytes{0x04, 0x21, 0xF1, 0x00, 0x15}, block_confirm(1, 0)}));
  // Garbage before a withheld reply still goes out.
  send({0x01, 0x0B});
  // Seven bytes: the injected FF 00 13, then the echo reply; nothing of the withheld revision
  // reply comes between them.
  EXPECT_EQ(exchange({0x03, 0x30, 0xD0, 0x10}, 7), (Bytes{0xFF, 0x00, 0x13, 0x03, 0x31, 0xD0, 0x10}));
}

TEST_F(DongleEmulatorTest, KeyReportsRepeatAtTheirPeriodAndNoFaster) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(start({"--key-every", "20", "--key-report", "04 21 F1 00 16"}));
  // At a 20 ms period, 25 bytes are five whole reports.
  Bytes got = receive(5 * 5, 10s);
  // Stopped, so that everything it sent is counted against the time it ran.
  emu_->signal(SIGTERM);
  ASSERT_TRUE(emu_->wait_exit(10s).has_value());
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // Reports already queued when the emulator stopped are drained in 100 ms reads until one brings
  // nothing.
  for (Bytes more = receive(4096, 100ms); !more.empty(); more = receive(4096, 100ms)) {
    got.insert(got.end(), more.begin(), more.end());
  }
  // A remainder would mean a report cut short.
  ASSERT_EQ(got.size() % 5, 0u);
  const std::size_t reports = got.size() / 5;
  EXPECT_GE(reports, 5u);
  // One report per full period plus one at the start: 130 ms of running allows at most 7.
  EXPECT_LE(reports, static_cast<std::size_t>(elapsed_ms / 20 + 1));
  for (std::size_t i = 0; i < reports; ++i) {
    EXPECT_EQ(Bytes(got.begin() + 5 * i, got.begin() + 5 * i + 5), (Bytes{0x04, 0x21, 0xF1, 0x00, 0x16})) << i;
  }
}

TEST_F(DongleEmulatorTest, ByteByByteDeliversTheSameBytesInSeparateWrites) {
  ASSERT_NO_FATAL_FAILURE(start({"--byte-by-byte", "--byte-gap", "20000"}));
  int reads = 0;
  send(start_request(1, 56));
  EXPECT_EQ(receive(3, 5s, &reads), (Bytes{0x02, 0x02, 0x00}));
  // Two or more reads for the 3-byte reply show that it arrived in separate writes.
  EXPECT_GE(reads, 2);
  send(concat({Bytes{0x01, 0x0B}, Bytes{0x03, 0x30, 0xD0, 0x10}, Bytes{0x01, 0x07}}));
  EXPECT_EQ(receive(13), (Bytes{0x03, 0x0C, 0x02, 0x01, 0x03, 0x31, 0xD0, 0x10, 0x04, 0x08, 0x00, 0xC8, 0x00}));
}

TEST_F(DongleEmulatorTest, BaudRateHoldsRepliesBackToTheLineRate) {
  // 1200 baud: 10 bits a byte, 8.3 ms each, so five bytes need 41.7 ms at least.
  ASSERT_NO_FATAL_FAILURE(start({"--baud", "1200"}));
  auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange({0x01, 0x07}, 5), (Bytes{0x04, 0x08, 0x00, 0xC8, 0x00}));
  // 40 ms rather than 41.7 leaves room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 40ms);
}

TEST_F(DongleEmulatorTest, CloseAfterHangsUpTheTerminalAndExits) {
  const Bytes image = pattern(200);
  // 3:2 closes right after the reply to the second block request.
  ASSERT_NO_FATAL_FAILURE(start({"--close-after", "3:2", "--stats"}));
  ASSERT_EQ(exchange(start_request(4, 56), 3), (Bytes{0x02, 0x02, 0x00}));
  EXPECT_EQ(exchange(block_request(0, image.data(), 56), 5), block_confirm(0, 0));
  // The reply to the counted request still goes out, then the device is gone.
  EXPECT_EQ(exchange(block_request(1, image.data() + 56, 56), 5), block_confirm(1, 0));
  pollfd p{fd_, POLLIN, 0};
  // The hang-up shows within 10 s as POLLHUP, and reading then gets no byte.
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  std::uint8_t b;
  EXPECT_LE(::read(fd_, &b, 1), 0);
  std::optional<int> status = emu_->wait_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // rx_bytes 127 is 5 for the start plus 61 for each block (56 data and 5 framing bytes); tx_bytes
  // 13 is 3 + 5 + 5.
  EXPECT_NE(emu_->out().find("stats: rx_bytes=127 rx_packets=3 tx_bytes=13 tx_packets=3 dropped=0\n"),
            std::string::npos)
      << emu_->out();
}

TEST_F(DongleEmulatorTest, TermSignalFlushesImageLogAndStats) {
  const std::string out = temp_path("image.bin");
  const std::string log = temp_path("packets.log");
  const Bytes image = pattern(100);
  // 0x0B:1 withholds the first revision reply, which the log then shows as DROP.
  ASSERT_NO_FATAL_FAILURE(start({"--image-out", out, "--log", log, "--stats", "--drop", "0x0B:1"}));
  ASSERT_EQ(exchange(start_request(2, 56), 3), (Bytes{0x02, 0x02, 0x00}));
  ASSERT_EQ(exchange(block_request(0, image.data(), 56), 5), block_confirm(0, 0));
  send({0x01, 0x0B});
  ASSERT_EQ(exchange({0x03, 0x30, 0xD0, 0x10}, 4), (Bytes{0x03, 0x31, 0xD0, 0x10}));
  emu_->signal(SIGTERM);
  std::optional<int> status = emu_->wait_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // Of the 100-byte image only block 0 arrived, so only its 56 bytes are written at SIGTERM.
  EXPECT_EQ(read_file(out), Bytes(image.begin(), image.begin() + 56));
  // rx_bytes 72 is 5 + 61 + 2 + 4 for the four requests; tx_bytes 12 is 3 + 5 + 4, with the
  // dropped reply counted apart.
  EXPECT_NE(emu_->out().find("stats: rx_bytes=72 rx_packets=4 tx_bytes=12 tx_packets=3 dropped=1\n"), std::string::npos)
      << emu_->out();
  const Bytes log_bytes = read_file(log);
  const std::string text(log_bytes.begin(), log_bytes.end());
  EXPECT_EQ(text.rfind("RX 04 01 02 00 38\nTX 02 02 00\nRX 3C 03 00 00 0B 30", 0), 0u) << text;
  EXPECT_NE(text.find("\nTX 04 04 00 00 00\nRX 01 0B\nDROP 03 0C 02 01\nRX 03 30 D0 10\nTX 03 31 D0 10\n"),
            std::string::npos)
      << text;
}

TEST_F(DongleEmulatorTest, HalfRequestIsForgottenAfterTheFrameTimeout) {
  ASSERT_NO_FATAL_FAILURE(start({"--frame-timeout", "50"}));
  // A length byte of 4 and the type: three bytes of the request are still to come.
  send({0x04, 0x03});
  // 300 ms is six frame time-outs, so the half request has surely been dropped by then.
  std::this_thread::sleep_for(300ms);
  // Still framed as the rest of the block request, this would get no answer.
  EXPECT_EQ(exchange({0x01, 0x0B}, 4), (Bytes{0x03, 0x0C, 0x02, 0x01}));
}

class DongleEmulatorSlowTest : public DongleEmulatorTest {};

TEST_F(DongleEmulatorSlowTest, SurvivesRandomBytesAndStillAnswers) {
  ASSERT_NO_FATAL_FAILURE(start({"--frame-timeout", "20"}));
  // A fixed seed makes each run send the same noise.
  std::mt19937 rng(12345);
  for (int round = 0; round < 4; ++round) {
    Bytes noise(4096);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    send(noise);
    // The noise may end in half a request that swallows the marker, for as long as the emulator has
    // not yet seen a pause of its frame time-out (a busy machine can hand it noise and marker in one
    // read). So the marker goes again after each quiet half second, and the noise's own replies are
    // read past, until the echo shows.
    const Bytes marker{0x03, 0x31, 0xEF, 0xBE};
    Bytes seen;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::search(seen.begin(), seen.end(), marker.begin(), marker.end()) == seen.end() &&
           std::chrono::steady_clock::now() < deadline) {
      send({0x03, 0x30, 0xEF, 0xBE});
      for (Bytes more = receive(1, 500ms); !more.empty(); more = receive(1, 500ms)) {
        seen.insert(seen.end(), more.begin(), more.end());
        if (std::search(seen.begin(), seen.end(), marker.begin(), marker.end()) != seen.end()) break;
      }
    }
    ASSERT_NE(std::search(seen.begin(), seen.end(), marker.begin(), marker.end()), seen.end()) << "round " << round;
  }
  // A zero wait that finds no exit status shows the emulator still running after all the noise.
  EXPECT_FALSE(emu_->wait_exit(0ms).has_value()) << emu_->err();
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  // The start standard output must have; an empty one matches any output.
  const char* out_start;
};
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, HelpAndBadOptions) {
  const CommandLineCase& c = GetParam();
  TestChild emu(DONGLE_EMULATOR_EXE, c.args);
  ASSERT_TRUE(emu.started());
  std::optional<int> status = emu.wait_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, c.status) << emu.err();
  EXPECT_EQ(emu.out().rfind(c.out_start, 0), 0u) << emu.out();
  // Exit status 2 marks a rejected command line, whose message must point to --help.
  if (c.status == 2) {
    EXPECT_NE(emu.err().find("--help"), std::string::npos) << emu.err();
  }
}

// Each rejected case fails on one value: an occurrence of 0, a type without a status byte (11), a
// non-hex digit, a type above 255, a one-byte key report, a negative period.
INSTANTIATE_TEST_SUITE_P(Options, CommandLineTest,
                         ::testing::Values(CommandLineCase{"help", {"--help"}, 0, "Usage: dongle_emulator [options]\n"},
                                           CommandLineCase{"unknown", {"--frobnicate"}, 2, ""},
                                           CommandLineCase{"missing_value", {"--drop"}, 2, ""},
                                           CommandLineCase{"occurrence_zero", {"--drop", "3:0"}, 2, ""},
                                           CommandLineCase{"no_status_byte", {"--status", "11:1"}, 2, ""},
                                           CommandLineCase{"bad_hex", {"--inject-before", "3:1:0G"}, 2, ""},
                                           CommandLineCase{"type_too_big", {"--mute", "256"}, 2, ""},
                                           CommandLineCase{"bad_key_report", {"--key-report", "4"}, 2, ""},
                                           CommandLineCase{"bad_key_period", {"--key-every", "-1"}, 2, ""}),
                         NameField());

}  // namespace
