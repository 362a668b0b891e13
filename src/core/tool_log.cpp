/*
 * Routes the link's output by the graphical-mode setting: log lines and progress go either to the
 * event queue for the main thread or straight to the console. Packets, trace-free view lines and
 * procedure ends always go to the queue.
 */
#include "core/tool_log.h"

void ToolLog::log(const std::string& line) {
  if (settings_.g_cmd_pkt) {
    view_line(line);
  } else {
    console_.line(line);
  }
}

void ToolLog::view_line(std::string line) { queue_.post({LinkEvent::Kind::LogLine, std::move(line)}); }

void ToolLog::show_progress(int percent) {
  if (settings_.g_cmd_pkt) {
    queue_.post({LinkEvent::Kind::Progress, {}, percent});
  } else {
    console_.raw("\r process = " + std::to_string(percent));
  }
}

void ToolLog::final_progress() {
  // Unlike show_progress, this posts the gauge and writes the console line whatever the mode.
  queue_.post({LinkEvent::Kind::Progress, {}, 100});
  console_.line("\r process = 100");
}

void ToolLog::reset_progress() { queue_.post({LinkEvent::Kind::Progress, {}, 0}); }

void ToolLog::packet(int type, std::vector<uint8_t> bytes, uint64_t port_closes) {
  queue_.post({LinkEvent::Kind::Packet, {}, type, std::move(bytes), port_closes});
}

void ToolLog::finished(bool error, uint64_t start) {
  queue_.post({LinkEvent::Kind::Finished, {}, error ? 1 : 0, {}, start});
}
