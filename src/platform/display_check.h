#pragma once

#include <optional>
#include <string>

// What decides whether the toolkit can reach a display: the variables as the user set them.
struct DisplayEnvironment {
  std::optional<std::string> qpa_platform;  // QT_QPA_PLATFORM
  std::optional<std::string> display;       // DISPLAY
  std::optional<std::string> wayland_display;
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR, where Wayland sockets live

  static DisplayEnvironment from_process();
};

// Whether windows cannot be shown because the window platform needs a display server and none
// answers. Without this check the toolkit aborts deep inside its start-up. A platform that needs no
// server (offscreen, minimal, eglfs, vnc ...) never misses one. An X display on another host
// (DISPLAY=host:10.0, as SSH forwards it) is not probed and counts as reachable: a slow network must
// not keep a working display from being used. `x11_socket_dir` is where local X servers listen.
bool display_missing(const DisplayEnvironment& env, const std::string& x11_socket_dir = "/tmp/.X11-unix");

// The message on standard error when the display is missing: what was looked at and how to run
// without windows.
std::string no_display_message(const DisplayEnvironment& env);
