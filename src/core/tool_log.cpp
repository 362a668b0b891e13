#include "tool_log.h"

void ToolLog::log(const std::string& line) {
  if (settings_.g_cmd_pkt) {
    memo1(line);
  } else {
    console_.line(line);
  }
}

void ToolLog::memo1(std::string line) { queue_.post({WindowEvent::Kind::Memo1Line, std::move(line), 0}); }

void ToolLog::memo2(std::string line) { queue_.post({WindowEvent::Kind::Memo2Line, std::move(line), 0}); }

void ToolLog::show_progress(int percent) {
  if (settings_.g_cmd_pkt) {
    queue_.post({WindowEvent::Kind::Gauge, {}, percent});
  } else {
    console_.raw("\r process = " + std::to_string(percent));
  }
}

void ToolLog::final_progress() {
  queue_.post({WindowEvent::Kind::Gauge, {}, 100});
  console_.line("\r process = 100");
}

void ToolLog::reset_progress() { queue_.post({WindowEvent::Kind::Gauge, {}, 0}); }
