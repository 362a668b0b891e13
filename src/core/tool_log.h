#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/console_out.h"
#include "core/link_events.h"
#include "core/run_settings.h"

// The link's outputs: log lines, the sent-packet trace, progress, packets and the end of a
// procedure. Safe to call from any thread: what the main thread must handle goes into the link's
// event queue, in order; console output is written directly (by the tick too, so that a slow reader
// of standard output holds up the tick, never the serial port).
class ToolLog {
 public:
  ToolLog(const RunSettings& settings, LinkEventQueue& queue, ConsoleOut& console)
      : settings_(settings), queue_(queue), console_(console) {}

  // The log operation: a line of the log view in graphical mode, a flushed line on standard output
  // in console mode; never both.
  void log(const std::string& line);

  // A line for the log view alone (a key report, a CRC, a debug dump): it never reaches standard
  // output, and in console mode nobody sees it.
  void view_line(std::string line);

  // Progress of a running procedure: the gauge in graphical mode, "\r process = %d" without a line
  // end in console mode.
  void show_progress(int percent);
  // The end of a download or an over-the-air update: gauge 100 and "\r process = 100" with its line
  // break on standard output, in both modes.
  void final_progress();
  // Gauge back to 0 at the start of a procedure.
  void reset_progress();

  // A packet of `type` to write to the port; `port_closes` as the Packet event's stamp gives it.
  void packet(int type, std::vector<uint8_t> bytes, uint64_t port_closes);
  // The machine came to rest after the procedure of start number `start`.
  void finished(bool error, uint64_t start);

  const RunSettings& settings() const { return settings_; }

 private:
  const RunSettings& settings_;
  LinkEventQueue& queue_;
  ConsoleOut& console_;
};
