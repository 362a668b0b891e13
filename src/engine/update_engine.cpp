#include "engine/update_engine.h"

#include <QMetaObject>
#include <QString>
#include <chrono>

#include "core/open_file_command.h"
#include "core/port_names.h"
#include "core/vendor_ids.h"

UpdateEngine::UpdateEngine(const RunSettings& settings, TickSource& tick)
    : settings_(settings), tick_(tick), wake_([this] { deliver(); }), link_(settings, port_, queue_, console_) {
  // The wake carries no data: the events themselves pass through the queue's own lock.
  queue_.set_wake([this] { wake_.wake(); });
  port_.set_byte_sink(&link_.receiver);
  QObject::connect(&port_, &YbCommDevice::ActiveChanged, [this](bool active) {
    emit_event({EngineEvent::Kind::PortState, {}, active ? 1 : 0});
  });
  QObject::connect(&port_, &YbCommDevice::PortLost, [this](const std::string& line) {
    if (!settings_.g_cmd_pkt) errors_.line(line);  // scripts watch standard error
    link_.machine.port_closed(line, /*log_when_idle=*/true);
  });
  // Told before the port takes writes again: no request of the procedure reaches what answers there.
  QObject::connect(&port_, &YbCommDevice::ClosedForNewSettings,
                   [this](const std::string& line) { link_.machine.port_closed(line, /*log_when_idle=*/false); });
  link_.machine.set_timeout_base(timeout_base());
  // A start or a closed port ends the tick's rest.
  link_.machine.set_request_listener([this] { tick_.wake(); });
}

UpdateEngine::~UpdateEngine() {
  stop_tick();
  port_.set_byte_sink(nullptr);
  queue_.set_wake(nullptr);
}

void UpdateEngine::set_key_sink(KeySink* sink) { link_.receiver.set_key_sink(sink); }

void UpdateEngine::main_form_created() { console_.line("MainForm created!"); }

std::string UpdateEngine::choose_port(const std::vector<std::string>& com_list) {
  com_list_ = com_list;
  if (com_list.empty()) return "NO COM!!";
  port_.setPortName(QString::fromStdString(com_list.back()));
  return "CURRENT: " + port_name();
}

void UpdateEngine::reset_link() { link_.reset(); }

bool UpdateEngine::start_tick() {
  const auto period = std::chrono::milliseconds(settings_.debug_mode ? 20 : 3);
  return tick_.start_ticks(period, [this] { return TimerProc(); });
}

bool UpdateEngine::TimerProc() {
  link_.machine.state_proce();
  return !link_.machine.resting();
}

void UpdateEngine::stop_tick() {
  // A tick that waits to write standard output (its reader stalled) gives up, or the join would wait
  // for the reader.
  console_.stop();
  tick_.stop();
}

void UpdateEngine::console_start() {
  if (!settings_.args_ok || settings_.g_cmd_pkt) return;
  if (!settings_.com_path.empty()) {
    port_.setPortPath(settings_.com_path);
  } else if (settings_.com_number != 0) {
    port_.setPortNo(settings_.com_number);
  } else {
    // A run that names no port must not leave the user guessing which one it talks to.
    errors_.line(port_choice_note(settings_.com_arg, com_list_, port_name(), port_.device()));
  }
  if (const std::optional<std::string> error = open_port()) {
    // No window can show the message, and nothing would ever end the run.
    errors_.line(*error);
    end_run(1);
    return;
  }
  load_file(settings_.bin_path);
  // Standard output keeps its lines; why the file was refused goes where scripts look for causes.
  // Nothing is said of a file that nobody asked for.
  const bool file_wanted = !settings_.bin_path.empty() || settings_.cmd_str == "update";
  if (file_wanted && !link_.firmware.bin_loaded()) errors_.line(link_.firmware.refusal());
  if (settings_.cmd_str == "update") {
    // Written last: the tick runs already.
    link_.start(link_.firmware.bin_loaded() ? ST_BEGIN_UPDATE : ST_FILE_ERROR);
  }
}

void UpdateEngine::download() { link_.download(); }
void UpdateEngine::start_ota() { link_.start_if_port_open(ST_BEGIN_OTA); }
void UpdateEngine::get_version() { link_.start_if_port_open(ST_BEGIN_VERSION); }

void UpdateEngine::set_vendor_id(std::optional<int> vendor) {
  if (!port_.Active()) return;
  // The ID written is the one the selector shows: a text that names no vendor starts nothing.
  if (!vendor) {
    link_.log.log(kChooseVendorLine);
    return;
  }
  link_.machine.set_vendor_index(*vendor);
  link_.start(ST_BEGIN_VENDOR_ID);
}

void UpdateEngine::set_vendor_index(int index) { link_.machine.set_vendor_index(index); }

void UpdateEngine::send_test_packet(int type) { link_.send_test_packet(type); }

std::optional<std::string> UpdateEngine::open_port() {
  try {
    port_.setActive(true);
  } catch (const SerialPortError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void UpdateEngine::close_port() {
  port_.setActive(false);
  link_.machine.port_closed(port_.device() + ": the port was closed", /*log_when_idle=*/false);
}

void UpdateEngine::open_file(const std::function<std::optional<std::string>()>& choose_file) {
  open_file_command(link_, choose_file, [this](const std::string& text) {
    emit_event({EngineEvent::Kind::FileStatus, text});
  });
}

void UpdateEngine::load_file(const std::string& path) {
  load_chosen_file(link_, path, [this](const std::string& text) { emit_event({EngineEvent::Kind::FileStatus, text}); });
}

void UpdateEngine::deliver() {
  link_.deliver([this](LinkEvent event) {
    switch (event.kind) {
      case LinkEvent::Kind::LogLine:
        emit_event({EngineEvent::Kind::LogLine, std::move(event.text)});
        break;
      case LinkEvent::Kind::TraceLine:
        emit_event({EngineEvent::Kind::TraceLine, std::move(event.text)});
        break;
      case LinkEvent::Kind::Progress:
        emit_event({EngineEvent::Kind::Progress, {}, event.value});
        break;
      case LinkEvent::Kind::Finished:
        // A console run ends once its procedure has come to rest; in graphical mode nothing ends.
        if (!settings_.g_cmd_pkt) {
          link_.log.log("exit...\n");
          emit_event({EngineEvent::Kind::Finished, {}, event.value != 0 ? 1 : 0});
        }
        break;
      case LinkEvent::Kind::Packet:
        break;  // written by the link
    }
  });
}

void UpdateEngine::emit_event(EngineEvent event) {
  if (handler_) handler_(event);
}

void UpdateEngine::end_run(int status) {
  QMetaObject::invokeMethod(
      &wake_,
      [this, status] {
        emit_event({EngineEvent::Kind::Finished, {}, status});
      },
      Qt::QueuedConnection);
}
