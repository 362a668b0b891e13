#pragma once

// What the receive path and the operator commands ask of the remote simulator (main thread only).
class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void clear(int colour_state) = 0;  // BTN_BLUE or BTN_GRAY
  virtual void command(int key_code) = 0;
  virtual void command_clear(int key_code) = 0;
};
