/*
 * Drives YbCommDevice, a serial port object built on Qt, against a pseudo-terminal. Writes must
 * arrive whole and in order, and arriving bytes must reach the ByteSink in order, on the main
 * thread, in chunks of at most 8192. Opening, closing, losing the other side, or changing the name
 * or settings must leave Active() as the tests expect. Other tests read the line settings back
 * through termios and check the open errors for missing, held, aliased and awkwardly placed
 * devices. They also cover port names, the COMn to /dev/ttyS mapping, and parsing and formatting
 * of name,baud,parity,data,stop text, pumping the Qt event loop through pump_until or pump_for.
 */
#include "platform/yb_comm_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "param_name.h"
#include "pty_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

// Runs the event loop until `done` holds or a generous bound passes.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  // Each turn lets events run for up to 5 ms, then sleeps 200 µs so a thread on the other side
  // gets time. False means the bound passed with done still false; callers that ignore it catch
  // the shortfall in the checks that follow.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.hasExpired(bound.count())) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Lets queued calls and notifiers run for a moment, for tests that check that nothing arrives.
void pump_for(std::chrono::milliseconds span) {
  QElapsedTimer timer;
  timer.start();
  // Unlike pump_until it has no condition and always runs the whole span.
  while (!timer.hasExpired(span.count())) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The terminating NUL is left out, so text_bytes("open") is four bytes.
Bytes text_bytes(const char* text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

// Each test starts with the device open on a fresh pseudo-terminal. pty_ is declared before
// device_, so the device is destroyed before the terminal it uses.
class OpenPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    device_.setPortName(pty_.path());
    device_.setActive(true);
    ASSERT_TRUE(device_.Active());
  }

  void write(const Bytes& bytes) { device_.write(bytes.data(), bytes.size()); }

  // Collects what reaches the master until `size` bytes are in (or the bound passes).
  Bytes receive(size_t size) {
    Bytes got;
    // Drains on every turn, so whatever came is returned even when the bound passes short of size;
    // the caller's comparison then shows the loss.
    pump_until([&] {
      pty_.drain_into(got);
      return got.size() >= size;
    });
    return got;
  }

  PtyPort pty_;
  YbCommDevice device_;
};

// Many writes in a row, more than the line holds at once: each arrives whole, in the order written.
TEST_F(OpenPort, WritesArriveWholeAndInOrder) {
  // Each write is one record: length, writer, sequence number (2 bytes), then a payload that
  // depends on all three, so a torn, merged or reordered write shows. The writers take turns.
  constexpr int kWriters = 4;
  constexpr int kWritesEach = 400;
  // Example: writer 1 and sequence 2 give a payload of 1 + (14 + 1) % 40 = 16 bytes, so the record
  // is 19, 1, 2, 0, then the bytes 33 to 48. The length byte counts everything after itself, 3 +
  // payload, at most 43. Sequence 399 goes out as 0x8F, 0x01.
  auto record = [](int writer, int seq) {
    const int payload = 1 + (seq * 7 + writer) % 40;
    Bytes bytes{static_cast<uint8_t>(3 + payload), static_cast<uint8_t>(writer), static_cast<uint8_t>(seq & 0xFF),
                static_cast<uint8_t>(seq >> 8)};
    for (int i = 0; i < payload; ++i) bytes.push_back(static_cast<uint8_t>(writer * 31 + seq + i));
    return bytes;
  };
  // The total is known before writing, so receive can wait for exactly that many bytes.
  size_t total = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int s = 0; s < kWritesEach; ++s) total += record(w, s).size();
  }

  // All 1600 writes go out from this thread back to back, the writers taking turns within each
  // sequence number, before any event is pumped.
  for (int s = 0; s < kWritesEach; ++s) {
    for (int w = 0; w < kWriters; ++w) write(record(w, s));
  }
  const Bytes got = receive(total);
  ASSERT_EQ(got.size(), total);

  std::map<int, int> next_seq;
  size_t at = 0;
  // Walks the stream record by record using each length byte. A torn or merged record either
  // breaks the length bounds or fails the byte-for-byte compare. next_seq, zero for a writer not
  // yet seen, catches reordering within one writer.
  while (at < got.size()) {
    const size_t length = got[at];
    ASSERT_GE(length, 4u);
    ASSERT_LE(at + 1 + length, got.size());
    const int writer = got[at + 1];
    const int seq = got[at + 2] | (got[at + 3] << 8);
    ASSERT_LT(writer, kWriters);
    ASSERT_EQ(seq, next_seq[writer]) << "writer " << writer;
    ASSERT_EQ(Bytes(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at + 1 + length)),
              record(writer, seq));
    ++next_seq[writer];
    at += 1 + length;
  }
  // Every writer's 400 records came through.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next_seq[w], kWritesEach);
}

// Hands what it gets to the test, with the thread it came on.
class RecordingSink : public ByteSink {
 public:
  // Notes whether every call ran on the application's thread, the largest chunk and the number of
  // calls, and keeps the bytes in arrival order.
  void on_bytes(const uint8_t* data, int count) override {
    all_on_main = all_on_main && QThread::currentThread() == QCoreApplication::instance()->thread();
    largest = std::max(largest, count);
    ++calls;
    got.insert(got.end(), data, data + count);
  }
  Bytes got;
  int calls = 0;
  int largest = 0;
  // Stays false once any call has come on another thread.
  bool all_on_main = true;
};

TEST_F(OpenPort, ArrivingBytesReachTheSinkOnTheMainThreadInOrder) {
  Bytes sent;
  // The i / 256 term shifts each 256-byte period of i * 13, so a repeated or skipped block of 256
  // bytes does not match.
  for (int i = 0; i < 30000; ++i) sent.push_back(static_cast<uint8_t>(i * 13 + i / 256));
  RecordingSink sink;
  device_.set_byte_sink(&sink);

  // Several chunks, some larger than the receive path takes at a time.
  std::thread device_side([&] {
    // Three 10000-byte chunks are sent from another thread, each larger than one delivery may be.
    for (size_t at = 0; at < sent.size(); at += 10000) {
      pty_.send(Bytes(sent.begin() + static_cast<long>(at),
                      sent.begin() + static_cast<long>(std::min(at + 10000, sent.size()))));
    }
  });
  // The result is not checked here; a shortfall shows in the comparison below.
  pump_until([&] { return sink.got.size() >= sent.size(); });
  device_side.join();
  // Detached before sink, a local, goes out of scope while device_ lives on.
  device_.set_byte_sink(nullptr);

  EXPECT_EQ(sink.got, sent);
  EXPECT_GT(sink.calls, 0);
  // No single delivery exceeds 8192 bytes, however large the chunk sent.
  EXPECT_LE(sink.largest, 8192);
  EXPECT_TRUE(sink.all_on_main);
}

TEST_F(OpenPort, OpeningAgainKeepsTheConnection) {
  // Opening a port that is already open neither throws nor drops the connection: data still
  // passes.
  EXPECT_NO_THROW(device_.setActive(true));
  EXPECT_TRUE(device_.Active());
  write(text_bytes("still here"));
  EXPECT_EQ(receive(10), text_bytes("still here"));
}

TEST_F(OpenPort, ClosingTwiceIsHarmless) {
  device_.setActive(false);
  EXPECT_FALSE(device_.Active());
  // Active() and is_active() must agree.
  EXPECT_FALSE(device_.is_active());
  EXPECT_NO_THROW(device_.setActive(false));
  EXPECT_FALSE(device_.Active());
}

TEST_F(OpenPort, WritesWhileClosedAreDropped) {
  write(text_bytes("queued"));  // not yet flushed: the close drops it
  // Closing right after the write, before any event has run, discards it; a write while closed is
  // lost too.
  device_.setActive(false);
  write(text_bytes("closed"));
  device_.setActive(true);
  // Gives any leftover bytes time to arrive after reopening; none may.
  pump_for(std::chrono::milliseconds(100));
  Bytes got;
  pty_.drain_into(got);
  EXPECT_TRUE(got.empty()) << std::string(got.begin(), got.end());

  write(text_bytes("open"));
  EXPECT_EQ(receive(4), text_bytes("open"));
}

TEST_F(OpenPort, OtherSideClosingClosesThePortOnce) {
  int lost = 0;
  std::string reason;
  // Counts PortLost signals and keeps the reason text.
  QObject::connect(&device_, &YbCommDevice::PortLost, [&](const std::string& text) {
    ++lost;
    reason = text;
  });
  // Closing the master is the other side going away; the device notices while events are pumped.
  pty_.close_master();
  ASSERT_TRUE(pump_until([&] { return lost > 0; }));
  EXPECT_FALSE(device_.Active());
  EXPECT_FALSE(device_.is_active());
  // The reason names the device path.
  EXPECT_THAT(reason, HasSubstr(pty_.path().toStdString()));

  // Writes after the loss go nowhere and raise nothing more.
  write(text_bytes("gone"));
  pump_for(std::chrono::milliseconds(100));
  // The later write raised no second PortLost.
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(device_.Active());
}

TEST_F(OpenPort, ChangingThePortClosesIt) {
  // Setting a port name closes the port, even when it is the same name.
  device_.setPortName(pty_.path());
  EXPECT_FALSE(device_.Active());

  device_.setActive(true);
  // Setting a port number closes it as well.
  device_.setPortNo(4);
  EXPECT_FALSE(device_.Active());
}

TEST_F(OpenPort, NewSettingsCloseSameSettingsKeepOpen) {
  // Equal settings keep the port open; a different baud rate closes it, and the new settings are
  // kept.
  device_.apply_settings(device_.port_settings());
  EXPECT_TRUE(device_.Active());

  SerialSettings slower = device_.port_settings();
  slower.baud_rate = 9600;
  device_.apply_settings(slower);
  EXPECT_FALSE(device_.Active());
  EXPECT_EQ(device_.port_settings(), slower);
}

// The line as the driver holds it. A pseudo-terminal keeps the speed, the stop bits and the raw
// mode it is given but always reports 8 data bits without parity, so those two cannot be seen here.
struct LineCase {
  // The text after the port path, appended to it to make the full params string.
  const char* params;
  speed_t speed;
  bool two_stop;
};

class LineSettings : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettings, OpenSetsTheLineRawWithoutFlowControl) {
  PtyPort pty;
  ASSERT_TRUE(pty.ok());
  YbCommDevice device;
  const LineCase& c = GetParam();
  // The device is set up from the full params text, so parsing and opening are checked together.
  ASSERT_TRUE(device.setPortParams(pty.path() + QString::fromLatin1(c.params)));
  device.setActive(true);

  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), c.speed);
  EXPECT_EQ(::cfgetispeed(&tio), c.speed);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop);
  // No hardware flow control.
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  // No software flow control, no CR-to-NL translation and no eighth-bit stripping on input.
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  // Non-canonical input, with no echo, no signal characters and no extended input processing.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // Output goes out unprocessed.
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

// Two stop bits in the second and fourth rows must set CSTOPB; the other two rows leave it clear.
INSTANTIATE_TEST_SUITE_P(Table, LineSettings,
                         ::testing::Values(LineCase{",115200,N,8,1", B115200, false},
                                           LineCase{",9600,E,7,2", B9600, true},
                                           LineCase{",57600,O,5,1", B57600, false},
                                           LineCase{",230400,n,6,2", B230400, true}));

// missing_device_path() names a device that does not exist; the error gives the path followed by
// the system's text for a missing file.
TEST(YbCommDeviceOpen, MissingDeviceThrowsWithTheDeviceAndReason) {
  YbCommDevice device;
  device.setPortName(QString::fromStdString(missing_device_path()));
  try {
    device.setActive(true);
    FAIL() << "opened a missing device";
  } catch (const SerialPortError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open " + missing_device_path() + ": No such file or directory");
  }
  EXPECT_FALSE(device.Active());
  EXPECT_FALSE(device.is_active());
  uint8_t byte = 0;
  // A write on a device that never opened must not throw.
  device.write(&byte, 1);  // dropped, with nothing to write it to
}

// Two devices on one pseudo-terminal: the second open is refused with the in-use message while the
// first stays open.
TEST(YbCommDeviceOpen, PortHeldElsewhereIsSaidToBeInUse) {
  PtyPort pty;
  ASSERT_TRUE(pty.ok());
  YbCommDevice holder;
  holder.setPortName(pty.path());
  holder.setActive(true);
  ASSERT_TRUE(holder.Active());

  YbCommDevice device;
  device.setPortName(pty.path());
  try {
    device.setActive(true);
    FAIL() << "opened a port held by another";
  } catch (const SerialPortError& e) {
    // The qualified call reaches PtyPair's path(), the std::string form, to build the expected
    // text.
    EXPECT_EQ(e.what(), "Cannot open " + pty.PtyPair::path() +
                            ": another program is using the port (Permission error while locking the device). Close "
                            "that program, or choose another port.");
  }
  EXPECT_FALSE(device.Active());
  EXPECT_TRUE(holder.Active());
}

// Every name of one device comes to one lock: whichever name holds the port, a second component is
// refused by any other name, also as root, whom the terminal's exclusive mode does not stop.
struct AliasCase {
  const char* name;
  int holder;  // 0: the device's own path, 1 and 2: two symbolic links to it
  // Index into the same three names, for the device opened second.
  int second;
};

class OneLockPerDevice : public ::testing::TestWithParam<AliasCase> {};

TEST_P(OneLockPerDevice, AnotherNameOfAHeldDeviceIsRefusedAsInUse) {
  PtyPort pty;
  ASSERT_TRUE(pty.ok());
  // Two links to the pseudo-terminal's own path, so three names lead to one device.
  DeviceLink link1(pty.PtyPair::path());
  DeviceLink link2(pty.PtyPair::path());
  const std::string names[] = {pty.PtyPair::path(), link1.path(), link2.path()};
  const std::string& second_name = names[GetParam().second];
  YbCommDevice holder;
  holder.setPortPath(names[GetParam().holder]);
  holder.setActive(true);
  ASSERT_TRUE(holder.Active());

  YbCommDevice device;
  device.setPortPath(second_name);
  try {
    device.setActive(true);
    FAIL() << "opened " << second_name << " while " << names[GetParam().holder] << " holds it";
  } catch (const SerialPortError& e) {
    // The message names the path the second device was given, not the one that holds the port.
    EXPECT_EQ(e.what(), "Cannot open " + second_name +
                            ": another program is using the port (Permission error while locking the device). Close "
                            "that program, or choose another port.");
  }
  EXPECT_FALSE(device.Active());
  EXPECT_TRUE(holder.Active());
}

// Covers a link holding against the device path, the reverse, and two different links against each
// other.
INSTANTIATE_TEST_SUITE_P(Names, OneLockPerDevice,
                         ::testing::Values(AliasCase{"link_then_device", 1, 0}, AliasCase{"device_then_link", 0, 1},
                                           AliasCase{"link_then_other_link", 1, 2}),
                         NameField());

TEST(YbCommDeviceOpen, LinkWhoseNameIsNotUtf8OpensItsDevice) {
  PtyPort pty;
  ASSERT_TRUE(pty.ok());
  // The link's name bytes are used as they are, with no conversion.
  DeviceLink link(pty.PtyPair::path(), "tty\xB2\xE2\xCA\xD4");  // a GBK name
  ASSERT_FALSE(link.path().empty());
  YbCommDevice device;
  device.setPortPath(link.path());
  // device() returns the path byte for byte, not re-encoded.
  EXPECT_EQ(device.device(), link.path());
  device.setActive(true);
  ASSERT_TRUE(device.Active());
  const Bytes sent = text_bytes("through the link");
  // Data written through the link reaches the master, so the link led to the right device.
  device.write(sent.data(), sent.size());
  Bytes got;
  pump_until([&] {
    pty.drain_into(got);
    return got.size() >= sent.size();
  });
  EXPECT_EQ(got, sent);
}

// Device nodes (made as root) at paths the serial port cannot take: the message says why, where it
// would otherwise blame another program or a missing file. Where no node is made, the path's only
// fault is that nothing is there, whatever else is wrong with it.
struct NodeCase {
  const char* name;
  std::string folder;  // under a temporary folder
  std::string file;
  // Builds the expected error text from the full path, which is only known once the temporary
  // folder exists.
  std::function<std::string(const std::string& path)> message;
  // False leaves nothing at the path.
  bool make_node = true;
  // False does not create the folder either, so the path's parent is missing too.
  bool make_folder = true;
};
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

class DeviceNodeAtAnAwkwardPath : public ::testing::TestWithParam<NodeCase> {};

TEST_P(DeviceNodeAtAnAwkwardPath, SaysWhyItCannotBeOpened) {
  const NodeCase& c = GetParam();
  PtyPort pty;
  ASSERT_TRUE(pty.ok());
  struct stat info {};
  // Its device number, st_rdev, is what the new node will carry, so the node opens the same
  // terminal.
  ASSERT_EQ(::stat(pty.PtyPair::path().c_str(), &info), 0);
  // mkdtemp fills in the six X, so this part of the path is always 23 bytes long.
  char dir[] = "/tmp/ombrix_node_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::filesystem::path folder = std::filesystem::path(dir) / c.folder;
  if (c.make_folder) std::filesystem::create_directories(folder);
  const std::string path = (folder / c.file).string();
  // mknod needs privilege; without it the test removes its folder and skips. Cases with make_node
  // false never try.
  if (c.make_node && ::mknod(path.c_str(), S_IFCHR | 0600, info.st_rdev) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
  }

  YbCommDevice device;
  device.setPortPath(path);
  try {
    device.setActive(true);
    // ADD_FAILURE rather than FAIL, so the folder is still removed below.
    ADD_FAILURE() << "opened " << path;
  } catch (const SerialPortError& e) {
    EXPECT_EQ(e.what(), c.message(path));
  }
  EXPECT_FALSE(device.Active());
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DeviceNodeAtAnAwkwardPath,
    ::testing::Values(
        // The lock file is "LCK.." and the path with each "/" made "_": over 255 bytes here.
        NodeCase{"lock_name_too_long", std::string(200, 'd') + "/" + std::string(60, 'e'), "tty",
                 [](const std::string& path) {
                   // Worked length: the path is 23 + 1 + 200 + 1 + 60 + 1 + 3 = 289 bytes, each
                   // part short enough to create. The lock name is then 5 + 289 = 294 bytes, over
                   // 255.
                   return "Cannot open " + path +
                          ": the port's lock file cannot be made: its name, taken from the "
                          "device path " +
                          path + ", would be " + std::to_string(5 + path.size()) +
                          " bytes long, where at most 255 fit. Give the device a shorter path of its own; a link to "
                          "it does not help.";
                 }},
        // As a short path that names nothing says it.
        NodeCase{"missing_lock_name_too_long", std::string(200, 'd') + "/" + std::string(60, 'e'), "tty",
                 [](const std::string& path) { return "Cannot open " + path + ": No such file or directory"; }, false},
        NodeCase{"missing_folder_lock_name_too_long", std::string(200, 'd') + "/" + std::string(60, 'e'), "tty",
                 [](const std::string& path) { return "Cannot open " + path + ": No such file or directory"; }, false,
                 false},
        NodeCase{"not_utf8", "", "tty\xB2\xE2",
                 [](const std::string& path) {
                   // The node sits directly in the temporary folder under a name that is not
                   // UTF-8, so that is the only fault the message gives.
                   return "Cannot open " + path + ": the device's path " + path +
                          " is not UTF-8 text, which the serial port cannot open. Give the device a name in UTF-8.";
                 }}),
    NameField());

// Port number 3 becomes COM3 and so /dev/ttyS2. Opening is expected to fail on a machine without
// that device, and the test skips where it opens.
TEST(YbCommDeviceOpen, PortNumberNamesTheUnixDevice) {
  YbCommDevice device;
  device.setPortNo(3);
  EXPECT_EQ(device.PortName(), "COM3");
  EXPECT_EQ(device.PortNo(), 3);
  try {
    device.setActive(true);
  } catch (const SerialPortError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot open /dev/ttyS2: "));
    return;
  }
  GTEST_SKIP() << "/dev/ttyS2 exists here and opened";
}

// A new device is COM2 at 115200 baud, no parity, 8 data bits and one stop bit, with no flow
// control, and starts closed.
TEST(YbCommDeviceNames, DefaultsAreTheLinks) {
  YbCommDevice device;
  EXPECT_EQ(device.PortName(), "COM2");
  EXPECT_EQ(device.PortNo(), 2);
  EXPECT_EQ(device.PortParams(), "COM2,115200,N,8,1");
  EXPECT_EQ(device.port_settings().flow_control, QSerialPort::NoFlowControl);
  EXPECT_FALSE(device.Active());
}

// A COMn name sets the number too, while another name keeps the last number, 12 here. setPortNo,
// or params text with a COM name, sets both again.
TEST(YbCommDeviceNames, ComNameSetsTheNumberOtherNamesDoNot) {
  YbCommDevice device;
  device.setPortName("COM12");
  EXPECT_EQ(device.PortNo(), 12);
  EXPECT_EQ(device.PortParams(), "COM12,115200,N,8,1");
  device.setPortName("/dev/ttyUSB0");
  EXPECT_EQ(device.PortName(), "/dev/ttyUSB0");
  EXPECT_EQ(device.PortNo(), 12);
  device.setPortNo(7);
  EXPECT_EQ(device.PortName(), "COM7");
  ASSERT_TRUE(device.setPortParams("COM5,9600,E,7,2"));
  EXPECT_EQ(device.PortNo(), 5);
  EXPECT_EQ(device.PortName(), "COM5");
}

struct DeviceCase {
  const char* name;
  const char* device;
};

class DevicePath : public ::testing::TestWithParam<DeviceCase> {};

// COMn in any letter case becomes /dev/ttyS(n-1), so COM10 is ttyS9. Paths starting with / stay as
// they are, and other names get /dev/ in front, which is the rule COM0 falls to.
TEST_P(DevicePath, MapsPortNames) {
  EXPECT_EQ(device_path(QString::fromLatin1(GetParam().name)).toStdString(), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(Table, DevicePath,
                         ::testing::Values(DeviceCase{"COM1", "/dev/ttyS0"}, DeviceCase{"COM3", "/dev/ttyS2"},
                                           DeviceCase{"COM10", "/dev/ttyS9"}, DeviceCase{"com4", "/dev/ttyS3"},
                                           DeviceCase{"/dev/pts/4", "/dev/pts/4"},
                                           DeviceCase{"/dev/ttyUSB0", "/dev/ttyUSB0"},
                                           DeviceCase{"ttyACM0", "/dev/ttyACM0"}, DeviceCase{"COM0", "/dev/COM0"}));

// For refused texts only text and valid are read.
struct ParamsCase {
  const char* text;
  bool valid;
  const char* name;
  qint32 baud;
  QSerialPort::Parity parity;
  QSerialPort::DataBits data_bits;
  QSerialPort::StopBits stop_bits;
};

class PortParams : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(PortParams, Parse) {
  const ParamsCase& c = GetParam();
  SerialSettings base;
  // The base carries software flow control, which the text cannot set, so the parsed result must
  // keep it.
  base.flow_control = QSerialPort::SoftwareControl;
  const auto parsed = parse_port_params(QString::fromLatin1(c.text), base);
  ASSERT_EQ(parsed.has_value(), c.valid);
  if (!c.valid) {
    // A text the parser refuses makes setPortParams return false and leaves the device at its
    // defaults.
    YbCommDevice device;
    EXPECT_FALSE(device.setPortParams(QString::fromLatin1(c.text)));
    EXPECT_EQ(device.PortParams(), "COM2,115200,N,8,1");
    return;
  }
  EXPECT_EQ(parsed->port_name.toStdString(), c.name);
  EXPECT_EQ(parsed->baud_rate, c.baud);
  EXPECT_EQ(parsed->parity, c.parity);
  EXPECT_EQ(parsed->data_bits, c.data_bits);
  EXPECT_EQ(parsed->stop_bits, c.stop_bits);
  EXPECT_EQ(parsed->flow_control, QSerialPort::SoftwareControl);
}

using QSP = QSerialPort;
// Accepted: parity N, E, O, M or S in either case, 5 to 8 data bits, and stop bits 1, 1.5 or 2. A
// positive baud that fits qint32 is accepted even when non-standard, like 250000, and blanks
// around fields are allowed. Refused: other than five fields, an empty name, a baud that is not a
// number or is zero, negative or too large, two parity letters, and stop bits written 1.0 or 3.
INSTANTIATE_TEST_SUITE_P(
    Table, PortParams,
    ::testing::Values(ParamsCase{"COM2,115200,N,8,1", true, "COM2", 115200, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM7,9600,E,7,2", true, "COM7", 9600, QSP::EvenParity, QSP::Data7, QSP::TwoStop},
                      ParamsCase{"/dev/ttyUSB0,57600,O,5,1.5", true, "/dev/ttyUSB0", 57600, QSP::OddParity, QSP::Data5,
                                 QSP::OneAndHalfStop},
                      ParamsCase{"COM1,300,M,6,1", true, "COM1", 300, QSP::MarkParity, QSP::Data6, QSP::OneStop},
                      ParamsCase{" COM3 , 4800 , s , 8 , 2 ", true, "COM3", 4800, QSP::SpaceParity, QSP::Data8,
                                 QSP::TwoStop},
                      ParamsCase{"COM1,250000,n,8,1", true, "COM1", 250000, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,115200,N,8", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,115200,N,8,1,0", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{",115200,N,8,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,fast,N,8,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,0,N,8,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,-9600,N,8,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,99999999999,N,8,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,115200,X,8,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,115200,NE,8,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,115200,N,9,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,115200,N,4,1", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,115200,N,8,3", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop},
                      ParamsCase{"COM2,115200,N,8,1.0", false, "", 0, QSP::NoParity, QSP::Data8, QSP::OneStop}));

// Texts already in canonical form, upper-case letters and no blanks, come back unchanged from
// parse then format.
TEST(PortParamsText, FormatsWhatItParses) {
  for (const char* text :
       {"COM2,115200,N,8,1", "COM7,9600,E,7,2", "/dev/ttyUSB0,57600,O,5,1.5", "COM1,300,M,6,1", "COM9,1200,S,8,2"}) {
    // Called without a base, so the default settings fill what the text does not give.
    const auto parsed = parse_port_params(QString::fromLatin1(text));
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(format_port_params(*parsed).toStdString(), text);
  }
}

}  // namespace

// The QCoreApplication exists before any test, since the device works through the event loop and
// RecordingSink compares threads with the application's.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
