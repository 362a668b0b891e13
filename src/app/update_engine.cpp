#include "update_engine.h"

#include <QString>
#include <chrono>

#include "port_names.h"

UpdateEngine::UpdateEngine(const RunSettings& settings, TickSource& tick)
    : settings_(settings),
      tick_(tick),
      queue_wake_([this] {
        if (window_events_) window_events_();
      }),
      link_(settings, port_, queue_, console_) {
  // The wake carries no data: the events themselves pass through the queue's own lock.
  queue_.set_wake([this] { queue_wake_.wake(); });
  port_.set_byte_sink(&link_.receiver);
  QObject::connect(&port_, &YbCommDevice::PortLost, [this](const std::string& line) {
    if (!settings_.g_cmd_pkt) errors_.line(line);  // scripts watch standard error
    link_.machine.port_closed(line, /*log_when_idle=*/true);
  });
  // Told before the port takes writes again, so no request of the procedure reaches what answers there.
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

bool UpdateEngine::start_tick(std::function<void()> step) {
  const auto period = std::chrono::milliseconds(settings_.debug_mode ? 20 : 3);
  tick_running_ = tick_.start_ticks(period, [this, step = std::move(step)] {
    step();
    return !link_.machine.resting();
  });
  return tick_running_;
}

void UpdateEngine::stop_tick() {
  if (!tick_running_) return;
  tick_.stop();
  tick_running_ = false;
}

void UpdateEngine::close_port() {
  port_.setActive(false);
  link_.machine.port_closed(port_.device() + ": the port was closed", /*log_when_idle=*/false);
}

std::string UpdateEngine::console_start(const std::vector<std::string>& com_list,
                                        const std::function<void(const std::string&)>& file_status) {
  if (!settings_.args_ok || settings_.g_cmd_pkt) return {};
  if (!settings_.com_path.empty()) {
    port_.setPortPath(settings_.com_path);
  } else if (settings_.com_number != 0) {
    port_.setPortNo(settings_.com_number);
  } else {
    // A run that names no port must not leave the user guessing which one it talks to.
    errors_.line(port_choice_note(settings_.com_arg, com_list, port_.PortName().toStdString(), port_.device()));
  }
  try {
    port_.setActive(true);
  } catch (const std::exception& e) {
    // No file is loaded and nothing starts.
    return e.what();
  }
  file_status(link_.firmware.open_binfile(settings_.bin_path));
  // Standard output keeps its lines; why the file was refused goes where scripts look for causes.
  // Nothing is said of a file that nobody asked for.
  const bool file_wanted = !settings_.bin_path.empty() || settings_.cmd_str == "update";
  if (file_wanted && !link_.firmware.bin_loaded()) errors_.line(link_.firmware.refusal());
  if (settings_.cmd_str == "update") {
    // Written last: the tick runs already.
    link_.machine.start(link_.firmware.bin_loaded() ? ST_BEGIN_UPDATE : ST_FILE_ERROR);
  }
  return {};
}

std::optional<int> UpdateEngine::console_end() {
  if (settings_.g_cmd_pkt || !link_.machine.finished()) return std::nullopt;
  link_.log.log("exit...\n");
  return link_.machine.ended_in_error() ? 1 : 0;
}
