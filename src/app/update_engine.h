#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console_out.h"
#include "link_core.h"
#include "main_thread_wake.h"
#include "run_settings.h"
#include "tick_source.h"
#include "window_event_queue.h"
#include "yb_comm_device.h"

class KeySink;

// The update tool's engine: the serial component, the packet link with its procedures, the log
// outputs and the tick, wired together once. The windows are handed it and stay thin; a console run
// is started and ended here. Main thread, but for what the tick does on its own thread.
//
// A byte from the dongle: the serial component reads it on the main thread and hands it to the
// receive path, which frames and decodes the packet into the reply record (a key report goes to the
// simulator at once). The next tick reads the record, moves the link state machine on and reports:
// a log line or a gauge value goes into the window queue, and the main thread, woken, hands it to
// the window (in console mode a log line goes straight to standard output). A click: the window's
// handler writes a start state; the tick takes it, and its sends go out through the serial
// component's outbox, which the main thread writes to the device.
class UpdateEngine {
 public:
  // `tick` drives the state machine: the periodic timer in the program, a test's hand. It must
  // outlive the engine, which stops it when it goes.
  UpdateEngine(const RunSettings& settings, TickSource& tick);
  ~UpdateEngine();
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  YbCommDevice& port() { return port_; }
  LinkCore& link() { return link_; }
  ToolLog& log() { return link_.log; }
  FirmwareStore& firmware() { return link_.firmware; }
  LinkStateMachine& machine() { return link_.machine; }
  WindowEventQueue& window_queue() { return queue_; }
  // The lines written whole to standard output, "MainForm created!" among them.
  ConsoleOut& console() { return console_; }

  // Main thread: called once for whatever the queue has gathered since the last call.
  void set_window_events_handler(std::function<void()> handler) { window_events_ = std::move(handler); }
  // The simulator that key reports go to; null while there is none.
  void set_key_sink(KeySink* sink) { link_.receiver.set_key_sink(sink); }

  // Ticks of one 600 ms time-out unit: 30 with the 20 ms tick of debug mode, else 200 with 3 ms.
  int timeout_base() const { return settings_.debug_mode ? 30 : 200; }
  // Starts the tick, `step` being each tick's work (a step of the state machine). While the machine
  // rests (idle or finished, nothing asked for) the tick sleeps; a start wakes it. False when it
  // cannot start.
  bool start_tick(std::function<void()> step);
  // Once it returns no tick runs; idempotent.
  void stop_tick();

  // The operator closed the port: the procedure that needs it ends with a line that says so.
  void close_port();

  // Console mode, at the end of the main window's creation: the port named on the command line is
  // opened, the file loaded and "update" started (or the file error). With no port named, the one
  // chosen at start-up from `com_list` (the sorted port list) is opened, and standard error says
  // which and why. The text for the status bar's file panel goes to `file_status`; why a file given,
  // or wanted for "update", was refused goes to standard error. Returns the port's failure text,
  // empty when it opened.
  std::string console_start(const std::vector<std::string>& com_list,
                            const std::function<void(const std::string&)>& file_status);
  // Console mode, every 10 ms: once the procedure has finished, logs "exit...\n" and gives the exit
  // status, 1 after an error, else 0; nothing before, and nothing ever in graphical mode.
  std::optional<int> console_end();

 private:
  const RunSettings& settings_;
  TickSource& tick_;
  ConsoleOut console_;
  ConsoleOut errors_{stderr};
  MainThreadWake queue_wake_;
  WindowEventQueue queue_;
  YbCommDevice port_;
  LinkCore link_;
  std::function<void()> window_events_;
  bool tick_running_ = false;
};
