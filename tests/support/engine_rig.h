#pragma once

// The tool's engine as the program builds it, for window tests: the one place where tests make it.
// Its tick is run by hand (the default), or by the real periodic timer for runs against the dongle
// emulator, which answers on its own time.
#include "manual_tick.h"
#include "periodic_timer.h"
#include "run_settings.h"
#include "update_engine.h"

struct EngineRig {
  enum class Tick { ByHand, RealTimer };

  explicit EngineRig(RunSettings run_settings = {}, Tick tick = Tick::ByHand)
      : settings(std::move(run_settings)),
        engine(settings, tick == Tick::ByHand ? static_cast<TickSource&>(manual) : timer) {}

  // Runs `n` ticks of a rig whose tick is run by hand.
  void tick(int n = 1) { manual.run(n); }

  RunSettings settings;
  ManualTick manual;
  PeriodicTimer timer;
  UpdateEngine engine;  // last: stops its tick before the sources go
};
