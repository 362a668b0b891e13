#include "ui/memo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/run_settings.h"
#include "engine_rig.h"
#include "event_pump.h"
#include "param_name.h"
#include "ui/tform1.h"

namespace {

// The memo's text with the lines it set aside put in.
QTextDocument* text_of(Memo* memo) {
  memo->flush();
  return memo->document();
}

std::string line_at(Memo* memo, int i) { return text_of(memo)->findBlockByNumber(i).text().toStdString(); }

// The main window over an engine of its own and no serial port, kept from painting: once shown, it
// is shown as far as its memos can tell, but never painted.
struct UnpaintedMainWindow {
  UnpaintedMainWindow() { form.setUpdatesEnabled(false); }
  RunSettings settings;
  EngineRig rig{settings};
  TForm1 form{rig.settings, rig.engine, [] { return std::vector<std::string>{}; }};
};

TEST(MemoLimitTest, TwoHundredAndOneLinesBecomeTwoHundred) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine);
  Memo* memo = form.Memo1();
  EXPECT_EQ(line_at(memo, 0), "----------Log--------");
  for (int i = 1; i < 200; ++i) memo->add_line("line " + std::to_string(i));
  EXPECT_EQ(text_of(memo)->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "----------Log--------");

  memo->add_line("line 200");  // the 201st line pushes out the first
  EXPECT_EQ(text_of(memo)->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "line 1");
  EXPECT_EQ(line_at(memo, 199), "line 200");

  memo->add_line("line 201");  // a full memo loses exactly its oldest line per append
  EXPECT_EQ(text_of(memo)->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "line 2");
}

TEST(MemoLimitTest, SendPacketMemoLosesItsFirstLineToo) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine);
  Memo* memo = form.Memo2();
  EXPECT_EQ(line_at(memo, 0), "Send Pkt");
  for (int i = 1; i <= 200; ++i) memo->add_line(" 0" + std::to_string(i));
  EXPECT_EQ(text_of(memo)->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), " 01");
}

TEST(MemoLimitTest, ATextOfSeveralLinesTrimsDownToTwoHundred) {
  RunSettings settings;
  EngineRig rig(settings);
  TForm1 form(rig.settings, rig.engine);
  Memo* memo = form.Memo1();
  for (int i = 1; i < 199; ++i) memo->add_line("line " + std::to_string(i));
  memo->add_line("a\nb\nc");  // 199 + 3 = 202 lines
  EXPECT_EQ(text_of(memo)->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "line 2");
}

// ---- where lines are laid out ----

// A memo nobody sees (every memo of a console run) lays nothing out: its text stays as it was, however
// many lines come, and it holds the latest of them once it is read or shown.
TEST(MemoBatchTest, AMemoNotShownLaysNothingOut) {
  UnpaintedMainWindow window;
  TForm1& form = window.form;
  Memo* memo = form.Memo1();
  int changes = 0;
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] { ++changes; });
  for (int i = 0; i < 5000; ++i) memo->add_line("[Valid Key Code]: 0xF1 0x00 0x15 " + std::to_string(i));
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(memo->document()->blockCount(), 1);
  form.show();            // showing puts the lines in, in one change, trimmed to the limit
  EXPECT_LE(changes, 2);  // the lines, then the limit
  EXPECT_EQ(memo->document()->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "[Valid Key Code]: 0xF1 0x00 0x15 4800");
  EXPECT_EQ(line_at(memo, 199), "[Valid Key Code]: 0xF1 0x00 0x15 4999");
}

// A shown memo takes the lines that come together in one change, soon after they came.
TEST(MemoBatchTest, AShownMemoTakesLinesThatComeTogetherInOneChange) {
  UnpaintedMainWindow window;
  TForm1& form = window.form;
  form.show();
  Memo* memo = form.Memo1();
  int changes = 0;
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] { ++changes; });
  for (int i = 0; i < 50; ++i) memo->add_line("line " + std::to_string(i));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (memo->document()->blockCount() < 51 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(memo->document()->blockCount(), 51);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(memo->document()->lastBlock().text().toStdString(), "line 49");
}

// Adds lines to a memo as a stream of key reports does: `per_tick` numbered lines ("line 0", ...) every
// 5 ms of the event loop, `ticks` times. The lines come from a timer of the event loop, as the
// engine's do, so the test runs on the loop's own time: however late the loop runs, its timers fire
// in the order they are due, and a batch due 50 ms after its first line goes before the lines due
// after that.
class LineFeeder {
 public:
  LineFeeder(Memo* memo, int ticks, int per_tick = 1) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this, memo, ticks, per_tick] {
      for (int i = 0; i < per_tick; ++i) memo->add_line("line " + std::to_string(added_++));
      if (++ticks_ == ticks) timer_.stop();
    });
    timer_.start();
  }

  int added() const { return added_; }
  bool done() const { return !timer_.isActive(); }

 private:
  QTimer timer_;
  int ticks_ = 0;
  int added_ = 0;
};

std::vector<std::string> lines_of(QPlainTextEdit* memo) {
  std::vector<std::string> lines;
  for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next())
    lines.push_back(b.text().toStdString());
  return lines;
}

// A stream of lines faster than the batch (key reports every few milliseconds, the debug trace) is
// laid out while it goes on, a batch at a time, not held back until it stops.
TEST(MemoBatchTest, AShownMemoLaysOutLinesWhileTheyKeepComing) {
  UnpaintedMainWindow window;
  TForm1& form = window.form;
  form.show();
  Memo* memo = form.Memo1();
  constexpr int kLines = 100;  // 500 ms of the loop at least: ten batches' time
  LineFeeder feeder(memo, kLines);
  std::vector<int> added_at_change;  // how many lines had come at each change
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] { added_at_change.push_back(feeder.added()); });
  ASSERT_TRUE(pump_until([&] { return feeder.done(); }, std::chrono::seconds(60)));
  ASSERT_FALSE(added_at_change.empty()) << "nothing was laid out while " << kLines << " lines came";
  EXPECT_LT(added_at_change.front(), kLines);
  EXPECT_GE(added_at_change.size(), 2U) << "laid out once only while " << kLines << " lines came";

  ASSERT_TRUE(pump_until([&] { return memo->document()->blockCount() == kLines + 1; }));
  std::vector<std::string> expected{"----------Log--------"};
  for (int i = 0; i < kLines; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(lines_of(memo), expected);
}

// A window the operator minimised (which Qt still counts as visible) or hid lays out nothing of what
// comes meanwhile, the batch under way when it went included; back, it shows all of it, in order, in
// one change.
struct AwayCase {
  const char* name;
  std::function<void(QWidget&)> shown;  // how it is shown
  std::function<void(QWidget&)> go;
  std::function<void(QWidget&)> come_back;
  bool memo_visible_while_away;
};
void PrintTo(const AwayCase& c, std::ostream* os) { *os << c.name; }

class MemoAwayTest : public ::testing::TestWithParam<AwayCase> {};

TEST_P(MemoAwayTest, LaysOutNothingUntilTheWindowComesBack) {
  UnpaintedMainWindow window;
  TForm1& form = window.form;
  GetParam().shown(form);
  QCoreApplication::processEvents();  // the platform's word on the state it was shown in comes first
  Memo* memo = form.Memo1();
  int changes = 0;
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] { ++changes; });
  memo->add_line("before");  // its batch is under way when the window goes
  GetParam().go(form);
  ASSERT_EQ(memo->isVisible(), GetParam().memo_visible_while_away);

  constexpr int kTicks = 40;  // 200 ms of the loop at least: four batches' time
  LineFeeder feeder(memo, kTicks, 4);
  ASSERT_TRUE(pump_until([&] { return feeder.done(); }, std::chrono::seconds(60)));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(lines_of(memo), std::vector<std::string>{"----------Log--------"});

  GetParam().come_back(form);
  std::vector<std::string> expected{"----------Log--------", "before"};
  for (int i = 0; i < feeder.added(); ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_TRUE(pump_until([&] { return memo->document()->blockCount() == static_cast<int>(expected.size()); }));
  EXPECT_EQ(lines_of(memo), expected);
  EXPECT_EQ(changes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MemoAwayTest,
    ::testing::Values(AwayCase{"minimised", [](QWidget& w) { w.show(); }, [](QWidget& w) { w.showMinimized(); },
                               [](QWidget& w) { w.showNormal(); }, true},
                      // Restored to the state it had.
                      AwayCase{"minimised_from_maximised", [](QWidget& w) { w.showMaximized(); },
                               [](QWidget& w) { w.setWindowState(w.windowState() | Qt::WindowMinimized); },
                               [](QWidget& w) { w.setWindowState(w.windowState() & ~Qt::WindowMinimized); }, true},
                      AwayCase{"hidden", [](QWidget& w) { w.show(); }, [](QWidget& w) { w.hide(); },
                               [](QWidget& w) { w.show(); }, false}),
    NameField());

// ---- what the operator does in the memos ----

// Both memos, each in the window where it is shown (the packet memo only in debug mode).
class MemoOperatorTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    RunSettings settings;
    settings.debug_mode = true;
    rig = std::make_unique<EngineRig>(settings);
    form = std::make_unique<TForm1>(rig->settings, rig->engine, [] { return std::vector<std::string>{}; });
    form->show();
    memo = GetParam() == 1 ? form->Memo1() : form->Memo2();
    memo->setFocus();
  }
  void TearDown() override { QGuiApplication::clipboard()->clear(); }

  std::unique_ptr<EngineRig> rig;
  std::unique_ptr<TForm1> form;  // after the rig: goes first
  Memo* memo = nullptr;
};

TEST_P(MemoOperatorTest, PastingNothingLeavesTheMemoAsItWas) {
  const QString before = memo->toPlainText();
  // An X11 clipboard without an owner hands out data without a single format.
  QGuiApplication::clipboard()->setMimeData(new QMimeData);
  QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
  QTest::mouseClick(memo->viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5));
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(memo->toPlainText(), before);

  // Text on the clipboard still pastes.
  QGuiApplication::clipboard()->setText("pasted");
  memo->moveCursor(QTextCursor::End);
  QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(memo->toPlainText(), before + "pasted");
}

TEST_P(MemoOperatorTest, ThousandsOfLinesLeaveNoUndoHistory) {
  QTest::keyClicks(memo, "typed");
  for (int i = 0; i < 5000; ++i) memo->add_line("[Valid Key Code]: 0xF1 0x00 0x15 " + std::to_string(i));
  EXPECT_EQ(text_of(memo)->blockCount(), 200);
  EXPECT_EQ(memo->document()->availableUndoSteps(), 0);
  EXPECT_EQ(memo->document()->availableRedoSteps(), 0);
}

TEST_P(MemoOperatorTest, EachNewLineComesIntoViewWhereverTheCursorIs) {
  for (int i = 0; i < 100; ++i) memo->add_line("early " + std::to_string(i));
  memo->flush();
  // The operator clicks near the top of the log, and later scrolls back up as well.
  memo->verticalScrollBar()->setValue(0);
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
  for (int i = 0; i < 300; ++i) {
    if (i == 150) memo->verticalScrollBar()->setValue(0);
    memo->add_line("line " + std::to_string(i));
    memo->flush();  // as its batch timer would
    QTextCursor end(memo->document());
    end.movePosition(QTextCursor::End);
    ASSERT_TRUE(memo->viewport()->rect().contains(memo->cursorRect(end))) << "line " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Memos, MemoOperatorTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& p) { return "Memo" + std::to_string(p.param); });

}  // namespace
