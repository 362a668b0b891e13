#pragma once

// The main window's designed place, kept on an axis where the window does not fit the display.
constexpr int kDesignedLeft = 514;
constexpr int kDesignedTop = 257;

struct WindowOrigin {
  int left = 0;
  int top = 0;
  bool operator==(const WindowOrigin&) const = default;
};

// Where the window's outer top-left corner goes to centre it on the display, each axis by itself:
// (display - outer) / 2 by integer division where the window is smaller than the display, else the
// designed place. `outer` is the size with the window manager's frame, once the window has one.
WindowOrigin centred_window_origin(int display_width, int display_height, int outer_width, int outer_height);
