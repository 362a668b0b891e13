#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "memo.h"
#include "run_settings.h"
#include "tform1.h"

namespace {

std::string line_at(QPlainTextEdit* memo, int i) {
  return memo->document()->findBlockByNumber(i).text().toStdString();
}

void drain_events_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

TEST(MemoLimitTest, TwoHundredAndOneLinesBecomeTwoHundred) {
  RunSettings settings;
  TForm1 form(settings);
  QPlainTextEdit* memo = form.Memo1();
  EXPECT_EQ(line_at(memo, 0), "----------Log--------");
  for (int i = 1; i < 200; ++i) memo_add_line(memo, "line " + std::to_string(i));
  EXPECT_EQ(memo->document()->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "----------Log--------");

  memo_add_line(memo, "line 200");  // the 201st line pushes out the first
  EXPECT_EQ(memo->document()->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "line 1");
  EXPECT_EQ(line_at(memo, 199), "line 200");

  memo_add_line(memo, "line 201");  // a full memo loses exactly its oldest line per append
  EXPECT_EQ(memo->document()->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "line 2");
}

TEST(MemoLimitTest, SendPacketMemoLosesItsFirstLineToo) {
  RunSettings settings;
  TForm1 form(settings);
  QPlainTextEdit* memo = form.Memo2();
  EXPECT_EQ(line_at(memo, 0), "Send Pkt");
  for (int i = 1; i <= 200; ++i) memo_add_line(memo, " 0" + std::to_string(i));
  EXPECT_EQ(memo->document()->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), " 01");
}

TEST(MemoLimitTest, ATextOfSeveralLinesTrimsDownToTwoHundred) {
  RunSettings settings;
  TForm1 form(settings);
  QPlainTextEdit* memo = form.Memo1();
  for (int i = 1; i < 199; ++i) memo_add_line(memo, "line " + std::to_string(i));
  memo_add_line(memo, "a\nb\nc");  // 199 + 3 = 202 lines
  EXPECT_EQ(memo->document()->blockCount(), 200);
  EXPECT_EQ(line_at(memo, 0), "line 2");
}

TEST(LogQueueTest, LinesFromAnotherThreadArriveInOrder) {
  RunSettings settings;  // graphical mode: log lines go to Memo1
  TForm1 form(settings);
  std::thread producer([&] {
    for (int i = 0; i < 150; ++i) form.log("tick " + std::to_string(i));
  });
  drain_events_until([&] { return form.Memo1()->document()->blockCount() >= 151; });
  producer.join();
  QCoreApplication::processEvents();
  QPlainTextEdit* memo = form.Memo1();
  ASSERT_EQ(memo->document()->blockCount(), 151);
  for (int i = 0; i < 150; ++i) EXPECT_EQ(line_at(memo, i + 1), "tick " + std::to_string(i));
}

}  // namespace
