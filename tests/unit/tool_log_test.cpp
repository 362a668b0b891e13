/*
 * Checks ToolLog's routing by settings.g_cmd_pkt. When false, each line is written with a newline
 * to the captured console; when true, it is posted to the LinkEventQueue as a LogLine instead,
 * while view_line posts in either mode. Progress follows the same split, but final_progress writes
 * the 100 line to the console in both. Later tests check that lines from two threads never tear
 * and arrive in order, and that the queue calls its wake hook once each time it goes from empty to
 * non-empty.
 */
#include "core/tool_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "captured_console.h"

namespace {

struct Fixture {
  explicit Fixture(bool graphical) { settings.g_cmd_pkt = graphical; }
  RunSettings settings;
  LinkEventQueue queue;
  CapturedConsole out;
  // Declared after the three members it refers to, so they are built before it and outlive it.
  ToolLog log{settings, queue, out.console()};
};

TEST(ToolLogTest, ConsoleModeWritesLinesToStandardOutputOnly) {
  Fixture f(false);
  f.log.log("Update begin...");
  f.log.log("");
  f.log.log("exit...\n");
  f.log.view_line("crc4B37");
  // log adds a newline to every line, even one already ending in one: the empty line gives a bare
  // newline, and exit...\n is followed by a blank line.
  EXPECT_EQ(f.out.text(), "Update begin...\n\nexit...\n\n");
  std::vector<LinkEvent> events = f.queue.take_all();
  ASSERT_EQ(events.size(), 1u);  // only the direct memo line
  EXPECT_EQ(events[0].text, "crc4B37");
}

TEST(ToolLogTest, GraphicalModeSendsLinesToTheMemoOnly) {
  Fixture f(true);
  f.log.log("Update begin...");
  f.log.log("");
  EXPECT_EQ(f.out.text(), "");
  std::vector<LinkEvent> events = f.queue.take_all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, LinkEvent::Kind::LogLine);
  EXPECT_EQ(events[0].text, "Update begin...");
  EXPECT_EQ(events[1].text, "");
}

TEST(ToolLogTest, ProgressByMode) {
  Fixture console(false);
  console.log.show_progress(33);
  console.log.show_progress(66);
  console.log.final_progress();
  EXPECT_EQ(console.out.text(), "\r process = 33\r process = 66\r process = 100\n");

  Fixture graphical(true);
  // The gauge's first value, 0, comes from reset_progress.
  graphical.log.reset_progress();
  graphical.log.show_progress(49);
  graphical.log.final_progress();
  EXPECT_EQ(graphical.out.text(), "\r process = 100\n");  // the final line goes out in both modes
  std::vector<int> gauge;
  for (const LinkEvent& e : graphical.queue.take_all()) {
    ASSERT_EQ(e.kind, LinkEvent::Kind::Progress);
    gauge.push_back(e.value);
  }
  EXPECT_EQ(gauge, (std::vector<int>{0, 49, 100}));
}

TEST(ToolLogTest, LinesOfTwoThreadsNeverInterleaveWithinALine) {
  Fixture f(false);
  // Lines of 300 characters make any torn or merged line show up as neither a nor b.
  const std::string a(300, 'a');
  const std::string b(300, 'b');
  std::thread t([&] {
    for (int i = 0; i < 500; ++i) f.log.log(a);
  });
  for (int i = 0; i < 500; ++i) f.log.log(b);
  t.join();
  std::string text = f.out.text();
  size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    EXPECT_TRUE(line == a || line == b);
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 1000);
}

// Log lines of the tick thread reach the main thread in the order they were logged.
TEST(ToolLogTest, LinesFromAnotherThreadArriveInOrder) {
  Fixture f(true);  // graphical mode: log lines go to the log view
  std::thread producer([&] {
    for (int i = 0; i < 150; ++i) f.log.log("tick " + std::to_string(i));
  });
  std::vector<std::string> lines;
  // Spins on take_all until all 150 lines have come; their order is checked only after the
  // producer has joined.
  while (lines.size() < 150) {
    for (const LinkEvent& e : f.queue.take_all()) lines.push_back(e.text);
  }
  producer.join();
  for (int i = 0; i < 150; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], "tick " + std::to_string(i));
}

TEST(LinkEventQueueTest, WakesOncePerEmptyToNonEmptyAndKeepsOrderAcrossThreads) {
  LinkEventQueue queue;
  std::atomic<int> wakes{0};
  queue.set_wake([&] { ++wakes; });
  queue.post({LinkEvent::Kind::LogLine, "1", 0});
  queue.post({LinkEvent::Kind::LogLine, "2", 0});
  // The second post finds the queue non-empty and does not wake again.
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(queue.take_all().size(), 2u);
  queue.post({LinkEvent::Kind::LogLine, "3", 0});
  // take_all emptied the queue, so this post wakes once more.
  EXPECT_EQ(wakes.load(), 2);
  queue.take_all();

  std::thread producer([&] {
    for (int i = 0; i < 10000; ++i) queue.post({LinkEvent::Kind::LogLine, std::to_string(i), 0});
  });
  int next = 0;
  // Each batch must continue exactly where the previous one stopped, whatever its size.
  while (next < 10000) {
    for (const LinkEvent& e : queue.take_all()) {
      ASSERT_EQ(e.text, std::to_string(next));
      ++next;
    }
  }
  producer.join();
}

}  // namespace
