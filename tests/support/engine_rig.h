#pragma once

// The tool's engine as the program builds it, for window and engine tests: the one place where tests
// make it. Its tick is run by hand (the default), or by the real periodic timer for runs against the
// dongle emulator, which answers on its own time. Until a window takes them, the engine's events are
// kept here.
#include <QCoreApplication>
#include <string>
#include <utility>
#include <vector>

#include "core/run_settings.h"
#include "engine/update_engine.h"
#include "manual_tick.h"
#include "platform/periodic_timer.h"

struct EngineRig {
  enum class Tick { ByHand, RealTimer };

  explicit EngineRig(RunSettings run_settings = {}, Tick tick = Tick::ByHand)
      : settings(std::move(run_settings)),
        engine(settings, tick == Tick::ByHand ? static_cast<TickSource&>(manual) : timer) {
    engine.set_event_handler([this](const EngineEvent& event) { events.push_back(event); });
  }

  // Runs `n` ticks of a rig whose tick is run by hand.
  void tick(int n = 1) { manual.run(n); }

  // The events so far, what the tick produced included (the event loop takes it in first), taken.
  std::vector<EngineEvent> take_events() {
    QCoreApplication::processEvents();
    return std::exchange(events, {});
  }
  // The lines of the log view among them.
  std::vector<std::string> take_log_lines() {
    std::vector<std::string> lines;
    for (const EngineEvent& e : take_events()) {
      if (e.kind == EngineEvent::Kind::LogLine) lines.push_back(e.text);
    }
    return lines;
  }

  RunSettings settings;
  ManualTick manual;
  PeriodicTimer timer;
  UpdateEngine engine;  // after the sources: stops its tick before they go
  std::vector<EngineEvent> events;
};
