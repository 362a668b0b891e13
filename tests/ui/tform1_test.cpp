// The main window on Qt's offscreen platform: its controls, the port list, and each button against a
// pseudo-terminal that plays the dongle.
#include "ui/tform1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/run_settings.h"
#include "engine_rig.h"
#include "event_pump.h"
#include "modal_operator.h"
#include "param_name.h"
#include "pty_pair.h"
#include "scratch_dir.h"
#include "ui/port_settings_dialog.h"
#include "ui/shape_circle.h"
#include "ui/tform2.h"
#include "window_answers.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool memo_has(QPlainTextEdit* memo, const std::string& line) {
  const std::vector<std::string> lines = memo_lines(memo);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

template <typename T>
T* child(QWidget* form, const char* name) {
  return form->findChild<T*>(name);
}

// ---- the control table ----

struct ControlRow {
  const char* name;
  const char* class_name;
  QRect geometry;  // empty: not checked
  std::string text;
  bool shown_normal;
  bool shown_debug;
};

std::string control_text(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    return b->text().isEmpty() ? b->toolTip().toStdString() : b->text().toStdString();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText().toStdString();
  return {};
}

const std::vector<ControlRow> kControls = {
    {"CoolBar1", "QFrame", {0, 0, 840, 100}, "", true, true},
    {"Panel1", "QFrame", {2, 0, 834, 100}, "", true, true},
    {"GroupBox1", "QGroupBox", {13, 6, 244, 80}, "rs232 control", true, true},
    {"BitBtn5", "QPushButton", {12, 18, 48, 48}, "rs232 config", true, true},
    {"SpeedButton1", "QToolButton", {66, 18, 48, 48}, "Open RS232", true, true},
    {"SpeedButton2", "QToolButton", {121, 18, 48, 48}, "Close RS232", true, true},
    {"Shape1", "ShapeCircle", {179, 20, 48, 48}, "", true, true},
    {"BitBtn1", "QPushButton", {263, 16, 64, 64}, "Open File...", true, true},
    {"BitBtn2", "QPushButton", {333, 16, 64, 64}, "Down Load to flash", true, true},
    {"BitBtn3", "QPushButton", {403, 16, 64, 64}, "OTA start", true, true},
    {"BitBtn4", "QPushButton", {473, 16, 64, 64}, "Get Version ", true, true},
    {"BitBtn6", "QPushButton", {544, 16, 64, 64}, "Set Vendor ID", true, true},
    {"BitBtn7", "QPushButton", {614, 16, 95, 64}, "重新测试", true, true},
    {"ComboBox1", "QComboBox", {383, 71, 51, 21}, "COM", false, true},
    {"ComboBox2", "QComboBox", {440, 71, 41, 21}, "1", false, true},
    {"Button1", "QPushButton", {487, 67, 57, 25}, "test", false, true},
    {"Button2", "QPushButton", {696, 72, 41, 20}, "Button2", false, false},
    {"CGauge1", "QProgressBar", {713, 16, 109, 31}, "", true, true},
    {"Label1", "QLabel", {}, "VendorID:", true, true},
    {"ComboBox3", "QComboBox", {770, 56, 57, 21}, "Cisco", true, true},
    {"GroupBox2", "QGroupBox", {0, 100, 840, 446}, "Log", true, true},
    {"Memo1", "Memo", {}, "----------Log--------", true, true},
    {"Memo2", "Memo", {3, 239, 834, 173}, "Send Pkt", false, true},
    {"StatusBar1", "QStatusBar", {}, "", true, true},
};

class ControlTableTest : public ::testing::TestWithParam<bool> {};

TEST_P(ControlTableTest, EveryControlUnderItsName) {
  RunSettings settings;
  settings.debug_mode = GetParam();
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    QWidget* w = child<QWidget>(&form, row.name);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.class_name);
    if (!row.geometry.isEmpty()) {
      EXPECT_EQ(w->geometry(), row.geometry);
    }
    EXPECT_EQ(control_text(w), row.text);
    EXPECT_EQ(!w->isHidden(), settings.debug_mode ? row.shown_debug : row.shown_normal);
  }
  EXPECT_EQ(form.windowTitle().toStdString(), "Ombrix OTA tool_3.0(64bit)----------------support@ombrix.example");
  EXPECT_EQ(form.size(), QSize(840, 546));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // fixed size
  EXPECT_EQ(child<ShapeCircle>(&form, "Shape1")->brushColor(), QColor(255, 255, 255));
  EXPECT_FALSE(child<QAbstractButton>(&form, "SpeedButton1")->isChecked());
  EXPECT_TRUE(child<QAbstractButton>(&form, "SpeedButton2")->isChecked());
  EXPECT_EQ(child<QComboBox>(&form, "ComboBox3")->currentIndex(), -1);
  EXPECT_EQ(child<QComboBox>(&form, "ComboBox3")->count(), 4);
  EXPECT_EQ(child<QComboBox>(&form, "ComboBox2")->count(), 9);
  auto* gauge = child<QProgressBar>(&form, "CGauge1");
  EXPECT_EQ(gauge->minimum(), 0);
  EXPECT_EQ(gauge->maximum(), 100);
  EXPECT_EQ(gauge->value(), 0);

  QWidget* memo1 = child<QWidget>(&form, "Memo1");
  if (settings.debug_mode) {
    EXPECT_EQ(memo1->geometry(), QRect(2, 15, 835, 218));
    EXPECT_EQ(rig.engine.timeout_base(), 30);
  } else {
    // Fills the log group above the status bar.
    EXPECT_GT(memo1->height(), 218 + 173);
    EXPECT_LE(memo1->geometry().bottom(), child<QWidget>(&form, "StatusBar1")->geometry().top());
    EXPECT_EQ(rig.engine.timeout_base(), 200);
  }
  auto* panel0 = child<QLabel>(&form, "StatusPanel0");
  auto* panel1 = child<QLabel>(&form, "StatusPanel1");
  ASSERT_NE(panel0, nullptr);
  ASSERT_NE(panel1, nullptr);
  EXPECT_EQ(panel0->width(), 150);
  EXPECT_GE(panel1->minimumWidth(), 50);
}

INSTANTIATE_TEST_SUITE_P(Modes, ControlTableTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "debug" : "normal"; });

// The window's outer corner on the primary display: centred on each axis where it fits, else at the
// designed 514 (left) or 257 (top).
TEST(WindowPlaceTest, CentredOnThePrimaryDisplay) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  const QSize display = QGuiApplication::primaryScreen()->geometry().size();
  const QSize outer = form.frameGeometry().size();
  auto centred = [](int display_size, int outer_size, int designed) {
    return outer_size < display_size ? (display_size - outer_size) / 2 : designed;
  };
  const QPoint expected(centred(display.width(), outer.width(), 514), centred(display.height(), outer.height(), 257));
  ASSERT_NE(expected.x(), expected.y()) << "a display on which swapped coordinates would not show";
  auto left_top = [](const QPoint& p) { return std::pair<int, int>(p.x(), p.y()); };
  EXPECT_EQ(left_top(form.pos()), left_top(expected));
  form.show();
  EXPECT_EQ(left_top(form.pos()), left_top(expected));
}

TEST(GaugeTest, ValuesReachTheGaugeInOrderAndACountAboveTheTotalShowsFull) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  auto* gauge = child<QProgressBar>(&form, "CGauge1");
  form.on_engine_event({EngineEvent::Kind::Progress, {}, 33});
  form.on_engine_event({EngineEvent::Kind::Progress, {}, 66});
  EXPECT_EQ(gauge->value(), 66);
  form.on_engine_event({EngineEvent::Kind::Progress, {}, 123});
  EXPECT_EQ(gauge->value(), 100);
}

TEST(VendorListTest, DroppedDownListShowsEveryVendorWhole) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  form.show();
  auto* combo = child<QComboBox>(&form, "ComboBox3");
  combo->showPopup();
  QAbstractItemView* list = combo->view();
  ASSERT_TRUE(pump_until([&] { return list->isVisible(); }));
  const QFontMetrics metrics(list->font());
  for (int i = 0; i < combo->count(); ++i) {
    SCOPED_TRACE(combo->itemText(i).toStdString());
    const QRect item = list->visualRect(combo->model()->index(i, 0));
    EXPECT_GE(item.width(), list->sizeHintForIndex(combo->model()->index(i, 0)).width());
    EXPECT_GT(item.width(), metrics.horizontalAdvance(combo->itemText(i)));
    EXPECT_LE(item.right(), list->viewport()->width());
  }
  combo->hidePopup();
  EXPECT_EQ(combo->width(), 57);
}

// ---- the port list ----

TEST(PortListTest, SortedAsTextAndTheLastChosen) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{"COM2", "COM10", "", "COM1"}; });
  EXPECT_EQ(form.com_list(), (std::vector<std::string>{"COM1", "COM10", "COM2"}));
  auto* combo = child<QComboBox>(&form, "ComboBox1");
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0).toStdString(), "COM1");
  EXPECT_EQ(combo->itemText(1).toStdString(), "COM10");
  EXPECT_EQ(combo->itemText(2).toStdString(), "COM2");
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(rig.engine.port_name(), "COM2");
  EXPECT_EQ(child<QLabel>(&form, "StatusPanel0")->text().toStdString(), "CURRENT: COM2");
}

// A console run without "-com" opens the last port of the sorted list and starts there.
TEST(PortListTest, ConsoleRunWithoutAPortOpensTheLastListedAndStartsOnIt) {
  ScratchDir scratch("tform1");
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string firmware = scratch.file("fw.bin");
  std::ofstream(firmware, std::ios::binary) << std::string(112, 'x');  // three blocks
  RunSettings settings;
  settings.g_cmd_pkt = false;
  settings.bin_path = firmware;
  settings.cmd_str = "update";
  EngineRig rig(settings);
  // The pseudo-terminal sorts last ("/dev/p" after "/dev/o"), though the system lists it first.
  TForm1 form(rig.settings, rig.engine, [&] { return std::vector<std::string>{pty.path(), "/dev/ombrix-none"}; });
  EXPECT_TRUE(rig.engine.port_open());
  EXPECT_EQ(rig.engine.port_name(), pty.path());
  rig.tick(2);  // "Update begin...", then the start request
  Bytes wire;
  pump_until([&] {
    pty.drain_into(wire);
    return wire.size() >= 5;
  });
  EXPECT_EQ(wire, (Bytes{0x04, 0x01, 0x03, 0x00, 0x38}));
}

TEST(PortListTest, NoPortsKeepsTheDesignPort) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  EXPECT_EQ(child<QLabel>(&form, "StatusPanel0")->text().toStdString(), "NO COM!!");
  EXPECT_EQ(child<QComboBox>(&form, "ComboBox1")->count(), 0);
  EXPECT_EQ(rig.engine.port_name(), "COM2");
}

// ---- the buttons against a pseudo-terminal ----

class ButtonsTest : public ::testing::Test {
 protected:
  void make_form(bool debug = false) { make_form_on(pty.path(), debug); }
  void make_form_on(const std::string& port, bool debug = false) {
    ASSERT_TRUE(pty.ok());
    RunSettings settings;
    settings.debug_mode = debug;
    rig = std::make_unique<EngineRig>(settings);
    form = std::make_unique<TForm1>(rig->settings, rig->engine, [port] { return std::vector<std::string>{port}; });
  }
  // Runs the state machine by hand: `n` ticks, each followed by a turn of the event loop, so that what
  // a tick sent reaches the line and what it logged reaches the window.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      rig->tick();
      QCoreApplication::processEvents();
    }
  }
  // Waits until the tool has read the reply the test sent, which it frames and decodes as it reads:
  // the next tick can take it.
  void until_reply_decoded() {
    ASSERT_TRUE(pump_until([&] { return pty.wait_until_read(std::chrono::milliseconds(0)); }));
  }
  void click(const char* name) { child<QAbstractButton>(form.get(), name)->click(); }
  void open_port() {
    click("SpeedButton1");
    ASSERT_TRUE(rig->engine.port_open());
  }
  // Waits until the tool has written `count` bytes in all; returns them.
  Bytes wire(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    pump_until(
        [&] {
          Bytes more = pty.take();
          received.insert(received.end(), more.begin(), more.end());
          return received.size() >= count;
        },
        bound);
    return received;
  }
  QPlainTextEdit* memo1() { return form->Memo1(); }
  // A firmware file of `size` bytes 0, 1, 2 ... in the test's own folder.
  std::string firmware_file(const std::string& name, int size) {
    const std::string path = scratch.file(name);
    std::ofstream f(path, std::ios::binary);
    for (int i = 0; i < size; ++i) f.put(static_cast<char>(i));
    return path;
  }

  ScratchDir scratch{"tform1"};  // first: outlives everything that writes into it
  PtyPair pty;
  std::unique_ptr<EngineRig> rig;
  std::unique_ptr<TForm1> form;  // after the rig: goes first
  Bytes received;
};

TEST_F(ButtonsTest, PortButtonsOpenAndCloseAndColourTheIndicator) {
  make_form();
  auto* shape = child<ShapeCircle>(form.get(), "Shape1");
  EXPECT_EQ(rig->engine.port_name(), pty.path());
  open_port();
  EXPECT_EQ(shape->brushColor(), QColor(0, 128, 0));
  EXPECT_FALSE(child<QAbstractButton>(form.get(), "SpeedButton2")->isChecked());
  click("SpeedButton1");  // again while open: still open, still green
  EXPECT_TRUE(rig->engine.port_open());
  EXPECT_EQ(shape->brushColor(), QColor(0, 128, 0));
  click("SpeedButton2");
  EXPECT_FALSE(rig->engine.port_open());
  EXPECT_EQ(shape->brushColor(), QColor(255, 255, 255));
  EXPECT_FALSE(child<QAbstractButton>(form.get(), "SpeedButton1")->isChecked());
}

TEST_F(ButtonsTest, StartButtonsDoNothingWhileThePortIsClosed) {
  make_form();
  for (const char* name : {"BitBtn2", "BitBtn3", "BitBtn4", "BitBtn6"}) click(name);
  tick(20);
  EXPECT_FALSE(rig->engine.procedure_running());
  EXPECT_EQ(memo_lines(memo1()), std::vector<std::string>{"----------Log--------"});  // no message either
  EXPECT_TRUE(pty.take().empty());
}

TEST_F(ButtonsTest, VersionQueryRunsFromItsButton) {
  make_form();
  open_port();
  click("BitBtn4");
  tick(2);  // the begin line, then the request
  EXPECT_EQ(wire(2), (Bytes{0x01, 0x0B}));
  pty.send({0x03, 0x0C, 0x02, 0x01});
  until_reply_decoded();
  tick(3);  // accepted, the version line, finished
  EXPECT_EQ(memo_lines(memo1()),
            (std::vector<std::string>{"----------Log--------", "Get Version begin...", "Version: 102"}));
  EXPECT_FALSE(rig->engine.procedure_running());
}

TEST_F(ButtonsTest, OtaAndVendorButtonsSendTheirRequests) {
  make_form();
  open_port();
  child<QComboBox>(form.get(), "ComboBox3")->setCurrentIndex(2);  // Technicolor
  click("BitBtn6");
  tick(2);
  EXPECT_EQ(wire(4), (Bytes{0x03, 0x30, 0xCB, 0x10}));
  pty.send({0x03, 0x31, 0xCB, 0x10});
  until_reply_decoded();
  tick(2);
  EXPECT_TRUE(memo_has(memo1(), "Set ID done : 10CB"));
  click("BitBtn3");
  tick(2);
  EXPECT_EQ(wire(6), (Bytes{0x03, 0x30, 0xCB, 0x10, 0x01, 0x07}));
  EXPECT_TRUE(memo_has(memo1(), "OTA begin..."));
}

// ---- the vendor box: Set Vendor ID writes the vendor that the box shows, or nothing ----

struct VendorBoxCase {
  const char* name;
  int chosen;         // the item chosen from the list first; -1: none
  const char* typed;  // then typed over the box's text; nullptr: nothing typed
  bool enter;         // Enter after typing
  Bytes request;      // what the click writes; empty: nothing
  std::string shown;  // the box's text after the click
};
void PrintTo(const VendorBoxCase& c, std::ostream* os) { *os << c.name; }

class VendorBoxTest : public ButtonsTest, public ::testing::WithParamInterface<VendorBoxCase> {};

TEST_P(VendorBoxTest, WritesTheVendorTheBoxShowsOrNone) {
  const VendorBoxCase& c = GetParam();
  make_form();
  open_port();
  auto* box = child<QComboBox>(form.get(), "ComboBox3");
  if (c.chosen >= 0) box->setCurrentIndex(c.chosen);
  if (c.typed != nullptr) {
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), c.typed);
  }
  if (c.enter) QTest::keyClick(box->lineEdit(), Qt::Key_Return);
  click("BitBtn6");
  tick(2);
  if (c.request.empty()) {
    const std::string line = "No vendor chosen: choose Cisco, Motorola, Technicolor or Pace from the list";
    EXPECT_TRUE(pump_until([&] { return memo_has(memo1(), line); })) << testing::PrintToString(memo_lines(memo1()));
    tick(20);
    EXPECT_FALSE(memo_has(memo1(), "Set Vendor ID ..."));
    EXPECT_TRUE(pty.take().empty());
  } else {
    EXPECT_EQ(wire(c.request.size()), c.request);
  }
  EXPECT_EQ(box->count(), 4);  // nothing typed becomes an item
  EXPECT_EQ(box->currentText().toStdString(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VendorBoxTest,
    ::testing::Values(
        // At start-up the box shows Cisco with no item chosen.
        VendorBoxCase{"as_started", -1, nullptr, false, {0x03, 0x30, 0xD0, 0x10}, "Cisco"},
        VendorBoxCase{"chosen_from_the_list", 2, nullptr, false, {0x03, 0x30, 0xCB, 0x10}, "Technicolor"},
        VendorBoxCase{"other_vendor_and_enter", -1, "Sony", true, {}, "Sony"},
        VendorBoxCase{"chosen_then_other_text", 3, "Xyz", false, {}, "Xyz"},
        VendorBoxCase{"typed_in_lower_case", 1, "pace", false, {0x03, 0x30, 0xFD, 0x10}, "Pace"},
        VendorBoxCase{"typed_in_upper_case_and_enter", -1, "MOTOROLA", true, {0x03, 0x30, 0xBC, 0x10}, "Motorola"}),
    NameField());

// The box stops naming a vendor while the write waits for its confirm: the retry writes no ID in its
// place, neither the one written first nor the list's first.
TEST_F(ButtonsTest, VendorRetryAfterTheBoxStopsNamingAVendorWritesNothing) {
  make_form();
  open_port();
  auto* box = child<QComboBox>(form.get(), "ComboBox3");
  box->setCurrentIndex(1);  // Motorola
  click("BitBtn6");
  tick(2);
  EXPECT_EQ(wire(4), (Bytes{0x03, 0x30, 0xBC, 0x10}));
  box->lineEdit()->selectAll();
  QTest::keyClicks(box->lineEdit(), "Xyz");
  tick(201 + 3);  // the time-out, the retry, the error line
  EXPECT_TRUE(pump_until([&] { return memo_has(memo1(), "Error!!"); })) << testing::PrintToString(memo_lines(memo1()));
  EXPECT_EQ(memo_lines(memo1()),
            (std::vector<std::string>{
                "----------Log--------", "Set Vendor ID ...", "PKT_SET_VENDOR_ID_Request  timeout, retry...",
                "No vendor chosen: choose Cisco, Motorola, Technicolor or Pace from the list", "Error!!"}));
  EXPECT_TRUE(pty.take().empty());
}

TEST(VendorListTest, ListsTheFourVendorsInOrder) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  auto* box = child<QComboBox>(&form, "ComboBox3");
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"Cisco", "Motorola", "Technicolor", "Pace"}));
}

TEST_F(ButtonsTest, DownloadButtonWantsAFileFirst) {
  make_form();
  open_port();
  click("BitBtn2");
  pump_until([&] { return memo_has(memo1(), "you must open a file first!"); });
  EXPECT_TRUE(memo_has(memo1(), "you must open a file first!"));
  tick(20);
  EXPECT_FALSE(rig->engine.procedure_running());
  EXPECT_TRUE(pty.take().empty());
}

class DownloadButtonTest : public ButtonsTest {
 protected:
  // Presses the download button and plays the dongle through a download of the 112 bytes 0 to 111
  // (blocks of 56, 56 and 0 bytes): each request is read off the line whole, then confirmed.
  // `after_block` runs once each block has gone out, before its confirm.
  void download_112_bytes(const std::function<void(int block)>& after_block = {}) {
    click("BitBtn2");
    tick(2);
    EXPECT_EQ(wire(5), (Bytes{0x04, 0x01, 0x03, 0x00, 0x38}));
    pty.send({0x02, 0x02, 0x00});
    size_t expected = 5;
    for (int block = 0; block < 3; ++block) {
      until_reply_decoded();
      tick(2);  // accepts the confirm before, sends the block
      const size_t len = block < 2 ? 56 : 0;
      expected += len + 5;
      Bytes all = wire(expected);
      ASSERT_EQ(all.size(), expected) << "block " << block;
      for (size_t i = 0; i < len; ++i) ASSERT_EQ(all[expected - len - 1 + i], block * 56 + i) << "block " << block;
      if (after_block) after_block(block);
      pty.send({0x04, 0x04, static_cast<uint8_t>(block), 0x00, 0x00});
    }
    until_reply_decoded();
    tick(2);
    Bytes all = wire(expected + 4);
    ASSERT_EQ(all.size(), expected + 4);
    EXPECT_EQ(Bytes(all.end() - 4, all.end()), (Bytes{0x03, 0x05, 0x28, 0x5A}));  // the CRC of 0 to 111
    pty.send({0x02, 0x06, 0x00});
    until_reply_decoded();
    tick(3);
  }
};

TEST_F(DownloadButtonTest, DownloadButtonRunsTheDownloadWithProgress) {
  make_form();
  form->load_firmware(firmware_file("fw.bin", 112));
  open_port();
  auto* gauge = child<QProgressBar>(form.get(), "CGauge1");
  std::vector<int> gauge_seen;
  download_112_bytes([&](int) { gauge_seen.push_back(gauge->value()); });
  EXPECT_EQ(gauge_seen, (std::vector<int>{0, 33, 66}));
  EXPECT_EQ(gauge->value(), 100);
  EXPECT_EQ(memo_lines(memo1()), (std::vector<std::string>{"----------Log--------", "crc5A28", "Update begin...",
                                                           "Update complete,wait check...", "Update done"}));
  EXPECT_FALSE(rig->engine.procedure_running());
}

// The operator opens another file while the download runs, with the button or as the loader does once
// a file is chosen: nothing is loaded, the log says why, and the download goes on with its own file,
// which stays the loaded one.
class LoadWhileDownloadingTest : public DownloadButtonTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LoadWhileDownloadingTest, IsRefusedAndTheDownloadKeepsItsFile) {
  const bool with_button = GetParam();
  make_form();
  const std::string first = firmware_file("first.bin", 112);
  const std::string other = firmware_file("other.bin", 300);
  form->load_firmware(first);
  open_port();
  int dialogs = 0;
  // Were a dialog to come up, it would choose the other file.
  ModalOperator chooser([&](QWidget* top) {
    auto* dialog = qobject_cast<QFileDialog*>(top);
    if (dialog == nullptr) return;
    ++dialogs;
    dialog->selectFile(QString::fromStdString(other));
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  download_112_bytes([&](int block) {
    if (block != 1) return;
    if (with_button) {
      click("BitBtn1");
    } else {
      form->load_firmware(other);
    }
    QCoreApplication::processEvents();
  });

  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(memo_lines(memo1()),
            (std::vector<std::string>{"----------Log--------", "crc5A28", "Update begin...",
                                      "A download is running: no file can be opened until it has ended",
                                      "Update complete,wait check...", "Update done"}));
  EXPECT_EQ(child<QLabel>(form.get(), "StatusPanel1")->text().toStdString(), "Success Open: " + first);
  EXPECT_FALSE(rig->engine.procedure_running());
  // The first file is still the one loaded: another download announces its three blocks.
  const size_t sent = received.size();
  click("BitBtn2");
  tick(2);
  const Bytes all = wire(sent + 5);
  ASSERT_EQ(all.size(), sent + 5);
  EXPECT_EQ(Bytes(all.begin() + static_cast<long>(sent), all.end()), (Bytes{0x04, 0x01, 0x03, 0x00, 0x38}));
  click("SpeedButton2");  // which ends it
  tick(2);
  // Once it has ended, the other file can be opened.
  form->load_firmware(other);
  EXPECT_EQ(child<QLabel>(form.get(), "StatusPanel1")->text().toStdString(), "Success Open: " + other);
}

INSTANTIATE_TEST_SUITE_P(Ways, LoadWhileDownloadingTest, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "open_file_button" : "loader"); });

// A refused file says why in the log; the download button then wants a file, as with none opened.
TEST_F(ButtonsTest, RefusedFileIsNamedInTheLogAndTheDownloadButtonWantsAFile) {
  make_form();
  const std::string missing = scratch.file("missing.bin");
  form->load_firmware(firmware_file("good.bin", 112));
  form->load_firmware(missing);
  open_port();
  click("BitBtn2");
  tick(20);
  EXPECT_EQ(child<QLabel>(form.get(), "StatusPanel1")->text().toStdString(), "File Open ERROR!! ");
  EXPECT_EQ(memo_lines(memo1()), (std::vector<std::string>{"----------Log--------", "crc5A28",
                                                           missing + ": no such file", "you must open a file first!"}));
  EXPECT_FALSE(rig->engine.procedure_running());
  EXPECT_TRUE(pty.take().empty());
}

TEST_F(ButtonsTest, TestButtonSendsThePacketOfTheChosenType) {
  make_form(/*debug=*/true);
  click("Button1");  // closed port: nothing sent, nothing logged
  QCoreApplication::processEvents();
  EXPECT_EQ(memo_lines(form->Memo2()), std::vector<std::string>{"Send Pkt"});
  open_port();
  child<QComboBox>(form.get(), "ComboBox2")->setCurrentIndex(2);  // type 3
  click("Button1");
  EXPECT_EQ(wire(10), (Bytes{0x09, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x04}));
  ASSERT_TRUE(pump_until([&] { return memo_has(memo1(), "Send Packet [Update Block Request]"); }));
  EXPECT_TRUE(memo_has(form->Memo2(), " 09 03 00 00 00 01 02 03 04 04"));
}

class SimulatorButtonsTest : public ButtonsTest {
 protected:
  void SetUp() override {
    layout = scratch.file("display.ini");
    std::ofstream f(layout);
    f << "[common]\nITEMCNT=2\nmode=0\n[ITEM0]\nname=OK\ntype=retangle\nx=10\ny=10\nwidth=50\nheight=30\nvalid=1\n"
         "cmd=0x20\n[ITEM1]\nname=UP\nx=10\ny=60\nwidth=50\nheight=30\nvalid=1\ncmd=0x15\n";
  }
  std::string layout;
};

TEST_F(SimulatorButtonsTest, HiddenKeyButtonRetestAndKeyReports) {
  make_form();
  TForm2 form2(layout, [](const std::string&) {});
  form->set_simulator(&form2);
  ASSERT_EQ(form2.keys().item_count, 2);
  click("Button2");  // the simulated key 0x20
  EXPECT_EQ(form2.keys().buttons[0].state, BTN_LIME);
  click("BitBtn7");
  EXPECT_EQ(form2.keys().buttons[0].state, BTN_GRAY);

  open_port();
  pty.send({0x04, 0x21, 0xF1, 0x00, 0x15});
  ASSERT_TRUE(pump_until([&] { return form2.keys().buttons[1].state == BTN_LIME; }));
  ASSERT_TRUE(pump_until([&] { return memo_has(memo1(), "[Valid Key Code]: 0xF1 0x00 0x15"); }));
}

TEST_F(ButtonsTest, AFailedOpenShowsTheMessageThenTheSettingsDialog) {
  make_form_on(missing_device_path());
  std::vector<std::string> modal_texts;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        modal_texts.push_back(box->text().toStdString());
        box->done(QMessageBox::Ok);
      } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
        modal_texts.push_back("dialog");
        dialog->reject();
      }
    }
  });
  closer.start(20);
  click("SpeedButton1");
  closer.stop();
  ASSERT_EQ(modal_texts.size(), 2u);
  EXPECT_EQ(modal_texts[0].rfind("YbCommDevice1: ", 0), 0u) << modal_texts[0];
  EXPECT_NE(modal_texts[0].find(missing_device_path()), std::string::npos) << modal_texts[0];
  EXPECT_EQ(modal_texts[1], "dialog");
  EXPECT_FALSE(rig->engine.port_open());
  EXPECT_EQ(child<ShapeCircle>(form.get(), "Shape1")->brushColor(), QColor(255, 255, 255));
  EXPECT_TRUE(child<QAbstractButton>(form.get(), "SpeedButton1")->isChecked());
}

// Answers the modal windows that come up: a message box with OK; the settings dialog by typing a port
// and pressing OK, or by Cancel when no port is given.
class ModalAnswers {
 public:
  explicit ModalAnswers(std::string port) : port_(std::move(port)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        box->done(QMessageBox::Ok);
      } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
        if (port_.empty()) {
          dialog->reject();
          return;
        }
        dialog->findChild<QComboBox*>("port_combo")->setEditText(QString::fromStdString(port_));
        dialog->accept();
      }
    });
    timer_.start(20);
  }

 private:
  std::string port_;
  QTimer timer_;
};

TEST_F(ButtonsTest, PortPanelNamesThePortChosenInTheSettings) {
  make_form();
  auto* panel = child<QLabel>(form.get(), "StatusPanel0");
  EXPECT_EQ(panel->text().toStdString(), "CURRENT: " + pty.path());
  {
    ModalAnswers answers("/dev/ttyUSB7");
    click("BitBtn5");
  }
  EXPECT_EQ(rig->engine.port_name(), "/dev/ttyUSB7");
  EXPECT_EQ(panel->text().toStdString(), "CURRENT: /dev/ttyUSB7");

  // A failed open asks for the settings again; the port chosen there is opened and named.
  {
    ModalAnswers answers(pty.path());
    click("SpeedButton1");
  }
  EXPECT_TRUE(rig->engine.port_open());
  EXPECT_EQ(panel->text().toStdString(), "CURRENT: " + pty.path());
}

TEST(PortPanelTest, NoPortsAtStartThenOneChosen) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  auto* panel = child<QLabel>(&form, "StatusPanel0");
  EXPECT_EQ(panel->text().toStdString(), "NO COM!!");
  ModalAnswers answers("COM5");
  child<QAbstractButton>(&form, "BitBtn5")->click();
  EXPECT_EQ(panel->text().toStdString(), "CURRENT: COM5");
}

TEST_F(ButtonsTest, ADongleThatDisappearsLeavesThePortClosedAndTheIndicatorWhite) {
  make_form();
  open_port();
  pty.close_master();
  // The port stops taking writes at once; the window hears of the loss a turn of the loop later.
  ASSERT_TRUE(pump_until([&] { return child<QAbstractButton>(form.get(), "SpeedButton2")->isChecked(); }));
  EXPECT_FALSE(rig->engine.port_open());
  EXPECT_EQ(child<ShapeCircle>(form.get(), "Shape1")->brushColor(), QColor(255, 255, 255));
  // With nothing running the loss still reaches the log, naming the device, at the next tick.
  tick();
  ASSERT_TRUE(pump_until([&] {
    const auto lines = memo_lines(memo1());
    return lines.size() == 2 && lines[1].rfind(pty.path() + ": ", 0) == 0;
  })) << memo1()->toPlainText().toStdString();
}

// Cancel after a refused OK: the port is back with its old settings, open as before, or closed when
// its device went away meanwhile; the indicator and the two port buttons say which.
class SettingsCancelTest : public ButtonsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SettingsCancelTest, IndicatorFollowsThePortsRealState) {
  const bool device_goes = GetParam();
  ASSERT_TRUE(pty.ok());
  DeviceLink link(pty.path());
  ASSERT_FALSE(link.path().empty());
  make_form_on(link.path());
  open_port();
  ModalOperator op(missing_port_then_cancel([&] {
    if (device_goes) link.remove();
  }));
  click("BitBtn5");
  const bool open = rig->engine.port_open();
  EXPECT_EQ(open, !device_goes);
  EXPECT_EQ(rig->engine.port_name(), link.path());
  EXPECT_EQ(child<ShapeCircle>(form.get(), "Shape1")->brushColor(), open ? QColor(0, 128, 0) : QColor(255, 255, 255));
  EXPECT_EQ(child<QAbstractButton>(form.get(), "SpeedButton1")->isChecked(), open);
  EXPECT_EQ(child<QAbstractButton>(form.get(), "SpeedButton2")->isChecked(), !open);
  if (device_goes) {
    tick();
    EXPECT_TRUE(pump_until([&] {
      return memo_has(memo1(), "Cannot open " + link.path() + ": No such file or directory");
    })) << memo1()->toPlainText().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(OldDevice, SettingsCancelTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "gone" : "still_there"; });

TEST_F(ButtonsTest, ClosingTheWindowStopsTheTick) {
  make_form();
  open_port();
  form->show();
  form->close();
  EXPECT_FALSE(rig->manual.running());
  click("BitBtn4");  // a start after the close is never ticked
  tick(20);
  EXPECT_FALSE(memo_has(memo1(), "Get Version begin..."));
  EXPECT_TRUE(pty.take().empty());
}

// The simulator has no close box: a window manager's close of it (Alt+F4, WM_DELETE_WINDOW, which
// reaches the window as a close of its platform window) is refused. Closing the main window still
// ends the program, the simulator with it.
TEST(ProgramEndTest, SimulatorRefusesItsOwnCloseButEndsWithTheMainWindow) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form1(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  TForm2 form2("/nonexistent/config/display.ini", [](const std::string&) {});
  form1.set_simulator(&form2);
  form1.show();
  ASSERT_TRUE(form2.isVisible());
  ASSERT_NE(form2.windowHandle(), nullptr);

  EXPECT_FALSE(form2.windowHandle()->close());
  EXPECT_FALSE(form2.close());
  EXPECT_TRUE(form2.isVisible());

  QTimer::singleShot(0, &form1, [&] { form1.windowHandle()->close(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(20000);
  EXPECT_EQ(QApplication::exec(), 0) << "the event loop did not end with the main window";
  // The last window's close posts a quit of its own, which would end the next test's event loop.
  QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
  EXPECT_FALSE(form1.isVisible());
  EXPECT_FALSE(form2.isVisible());
  EXPECT_FALSE(rig.manual.running());
}

// ---- Enter: the focused push button, else the default button ----

struct EnterCase {
  const char* name;
  const char* focus;  // the control that has the focus
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* pressed;  // the button that Enter clicks; nullptr: none
};
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class EnterTest : public ::testing::TestWithParam<EnterCase> {};

TEST_P(EnterTest, PressesTheFocusedPushButtonElseTheDefaultButton) {
  const EnterCase& c = GetParam();
  RunSettings settings;
  settings.debug_mode = true;  // every control shown
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine, [] { return std::vector<std::string>{}; });
  form.show();
  QApplication::setActiveWindow(&form);
  std::map<std::string, int> clicks;
  for (auto* button : form.findChildren<QAbstractButton*>()) {
    QObject::connect(button, &QAbstractButton::clicked,
                     [&clicks, button] { ++clicks[button->objectName().toStdString()]; });
  }
  QWidget* focus = child<QWidget>(&form, c.focus);
  focus->setFocus();
  ASSERT_EQ(form.focusWidget(), focus);
  const int memo_lines_before = form.Memo1()->document()->blockCount();

  QTest::keyClick(focus, c.key, c.modifiers);

  std::map<std::string, int> expected;
  if (c.pressed != nullptr) expected[c.pressed] = 1;
  EXPECT_EQ(clicks, expected);
  // In the log Enter is a line break.
  EXPECT_EQ(form.Memo1()->document()->blockCount(), memo_lines_before + (std::string(c.focus) == "Memo1" ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnterTest,
    ::testing::Values(EnterCase{"focused_button_takes_it", "BitBtn4", Qt::Key_Return, Qt::NoModifier, "BitBtn4"},
                      EnterCase{"keypad_enter_too", "BitBtn2", Qt::Key_Enter, Qt::KeypadModifier, "BitBtn2"},
                      EnterCase{"test_button", "Button1", Qt::Key_Return, Qt::NoModifier, "Button1"},
                      EnterCase{"default_button_focused", "BitBtn7", Qt::Key_Return, Qt::NoModifier, "BitBtn7"},
                      EnterCase{"vendor_list", "ComboBox3", Qt::Key_Return, Qt::NoModifier, "BitBtn7"},
                      EnterCase{"port_toggle", "SpeedButton1", Qt::Key_Return, Qt::NoModifier, "BitBtn7"},
                      EnterCase{"log_memo", "Memo1", Qt::Key_Return, Qt::NoModifier, nullptr},
                      EnterCase{"packet_memo", "Memo2", Qt::Key_Enter, Qt::KeypadModifier, nullptr},
                      EnterCase{"with_ctrl", "BitBtn4", Qt::Key_Return, Qt::ControlModifier, nullptr}),
    NameField());

}  // namespace
