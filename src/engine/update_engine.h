#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/console_out.h"
#include "core/link_core.h"
#include "core/link_events.h"
#include "core/run_settings.h"
#include "core/tick_source.h"
#include "platform/main_thread_wake.h"
#include "platform/port_settings_target.h"
#include "platform/serial_settings.h"
#include "platform/stop_signals.h"
#include "platform/yb_comm_device.h"

class KeySink;

// What the engine tells the windows, in the order it happens.
struct EngineEvent {
  enum class Kind {
    LogLine,     // a line of the log view
    TraceLine,   // a line of the sent-packet trace
    Progress,    // `value`: a procedure's progress, 0 to 100 (an over-the-air count may pass 100)
    PortState,   // `value`: 1 the port opened, 0 it closed, whoever asked for it
    FileStatus,  // `text`: the outcome of a firmware load, for the file panel
    Finished,    // a console run has ended; `value` is its exit status
  };
  Kind kind{};
  std::string text{};
  int value = 0;
};

// The update tool's engine: it owns the run. It holds the serial component, the packet link with its
// procedures and the tick that steps them; it offers the operator's commands and tells the windows
// what happens through one stream of events. The windows hand it their clicks and show its events.
// A run, console or graphical, still goes through the main window: its creation (TForm1::FormCreate)
// calls the start steps below in their order, the console start last, and its Timer1Timer ends the
// event loop when the engine tells that a console run has finished.
//
// Threads. The main thread owns everything here but the state machine's step, which the tick runs on
// its own thread. Work crosses two ways: the main thread writes the machine's start record (a start,
// a closed port, the vendor) and the receive path writes the reply record, which the tick takes whole;
// the tick puts what it produces (log lines, progress, the packets to write, a procedure's end) into
// the link's event queue and wakes the main thread, which writes the packets to the port and turns
// the rest into events. In console mode the tick also writes standard output itself, so that a slow
// reader of it holds up the tick and never the serial port.
class UpdateEngine : public PortSettingsTarget {
 public:
  // `tick` drives the state machine: the periodic timer in the program, a test's hand. It must
  // outlive the engine, which stops it when it goes.
  UpdateEngine(const RunSettings& settings, TickSource& tick);
  ~UpdateEngine() override;
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // Where the events go, one at a time, in order (main thread); none while unset.
  void set_event_handler(std::function<void(const EngineEvent&)> handler) { handler_ = std::move(handler); }
  // The simulator that key reports go to; null while there is none.
  void set_key_sink(KeySink* sink);

  // ---- the main window's creation, in this order ----
  // "MainForm created!" on standard output, in both modes.
  void main_form_created();
  // The port chosen at start-up: the last of `com_list`, the sorted port list, or the serial
  // component's own "COM2" when it is empty. Gives status panel 0's text.
  std::string choose_port(const std::vector<std::string>& com_list);
  // No reply and a framing at its start, before the first tick looks at them.
  void reset_link();
  // Starts the tick: every 3 ms (20 ms in debug mode) one step of the state machine. While the
  // machine rests (idle or finished, nothing asked for) the tick sleeps; a start or a closed port
  // wakes it. False when it cannot start.
  bool start_tick();
  // Console mode: the port named on the command line (or the one chosen at start-up, and standard
  // error says which and why) is opened, the file loaded and "update" started (or the file error);
  // why a file given, or wanted for "update", was refused goes to standard error. A port that cannot
  // be opened is told on standard error, nothing is loaded or started, and the run ends with 1. The
  // run ends (Finished) once the procedure has come to rest: "exit..." and status 1 after an error,
  // else 0. Nothing in graphical mode, nor after a bad option.
  void console_start();
  // Once it returns no tick runs; idempotent. From then on a line of standard output that would wait
  // for its reader is dropped, so that a stalled reader cannot hold up the stop.
  void stop_tick();

  // ---- the operator's commands (main thread) ----
  // The four procedures start only while the port is open. The download wants a loaded file first,
  // and the vendor-ID write a vendor named by the selector (`vendor`, kVendors' index), else the log
  // says so.
  void download();
  void start_ota();
  void get_version();
  void set_vendor_id(std::optional<int> vendor);
  // The vendor that the selector names now, kNoVendor for none: a retry of the vendor-ID write takes it.
  void set_vendor_index(int index);
  // Sends a packet of `type` carrying the bytes 0 to 4 (debug mode's test button).
  void send_test_packet(int type);
  // Opens the port with the serial component's settings; the reason when it cannot.
  std::optional<std::string> open_port();
  // The operator's close: the procedure that needs the port ends with a line that says so.
  void close_port();
  // The open-file button: `choose_file` is the dialog (nothing when cancelled). While a download runs
  // nothing is opened and the log says so; else no file is loaded from before the dialog on, and a
  // chosen one is loaded (FileStatus).
  void open_file(const std::function<std::optional<std::string>()>& choose_file);
  // Loads a firmware file as the open-file button does once a file is chosen.
  void load_file(const std::string& path);

  // ---- the port ----
  std::string port_name() const { return port_.PortName().toStdString(); }
  // For the port settings dialog: the serial component's (see YbCommDevice).
  SerialSettings port_settings() const override { return port_.port_settings(); }
  bool port_open() const override { return port_.port_open(); }
  std::optional<std::string> apply_port_settings(const SerialSettings& chosen, bool open_after) override {
    return port_.apply_port_settings(chosen, open_after);
  }
  void restore_port_settings(const SerialSettings& before, bool was_open) override {
    port_.restore_port_settings(before, was_open);
  }

  // A procedure was started and has not come to rest (as the main thread has heard).
  bool procedure_running() const { return link_.procedure_running(); }
  // Ticks in one 600 ms time-out unit: 30 with the 20 ms tick of debug mode, else 200 with 3 ms.
  int timeout_base() const { return settings_.debug_mode ? 30 : 200; }

 private:
  // Each tick (the tick's thread): one step of the state machine; false when the tick may rest.
  bool TimerProc();
  // Takes what the tick (and the main thread) produced and tells it as events; writes the packets.
  void deliver();
  void emit_event(EngineEvent event);
  // A console run ends with `status`, once the event loop runs.
  void end_run(int status);

  const RunSettings& settings_;
  TickSource& tick_;
  ConsoleOut console_{STDOUT_FILENO, StopSignals::stopping_fd()};
  ConsoleOut errors_{STDERR_FILENO, StopSignals::stopping_fd()};
  LinkEventQueue queue_;
  MainThreadWake wake_;
  YbCommDevice port_;
  LinkCore link_;
  std::function<void(const EngineEvent&)> handler_;
  std::vector<std::string> com_list_;
};
