#pragma once

#include <string>

#include "console_out.h"
#include "run_settings.h"
#include "window_event_queue.h"

// The tool's log and progress outputs. Safe to call from any thread: whatever is meant for a window
// control goes through the ordered queue; console output is written directly.
class ToolLog {
 public:
  ToolLog(const RunSettings& settings, WindowEventQueue& queue, ConsoleOut& console)
      : settings_(settings), queue_(queue), console_(console) {}

  // The log operation: a new last line of Memo1 in graphical mode, a flushed line on standard
  // output in console mode; never both.
  void log(const std::string& line);

  // Lines added to a memo directly: they stay in the memo (hidden in console mode) and never reach
  // standard output.
  void memo1(std::string line);
  void memo2(std::string line);

  // Progress of a running procedure: the gauge in graphical mode, "\r process = %d" without a line
  // end in console mode.
  void show_progress(int percent);
  // The end of a download or an over-the-air update: gauge 100 and "\r process = 100" with its line
  // break on standard output, in both modes.
  void final_progress();
  // Gauge back to 0 at the start of a procedure.
  void reset_progress();

  const RunSettings& settings() const { return settings_; }

 private:
  const RunSettings& settings_;
  WindowEventQueue& queue_;
  ConsoleOut& console_;
};
