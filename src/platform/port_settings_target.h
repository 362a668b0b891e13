#pragma once

#include <optional>
#include <string>

#include "platform/serial_settings.h"

// What the port settings dialog works on: a port's settings and whether it is open. The serial
// component is one; the engine is one for its own port.
class PortSettingsTarget {
 public:
  virtual ~PortSettingsTarget() = default;
  virtual SerialSettings port_settings() const = 0;
  virtual bool port_open() const = 0;
  // The dialog's OK: the chosen settings apply, and the port is opened when `open_after` is set. An
  // open port that closes for the new settings is told of once: that its settings changed, as the new
  // ones open, or that it is lost when they cannot be opened. Gives the reason they cannot.
  virtual std::optional<std::string> apply_port_settings(const SerialSettings& chosen, bool open_after) = 0;
  // The dialog's Cancel after refused OKs: the settings of before the dialog again, and the port open
  // again if it was (lost when it cannot be).
  virtual void restore_port_settings(const SerialSettings& before, bool was_open) = 0;
};
