/*
 * Centres the window on each axis independently, falling back to the designed place.
 */
#include "core/window_place.h"

namespace {

// Example: display 1920 with outer 800 gives 560.
int centred(int display, int outer, int designed) { return outer < display ? (display - outer) / 2 : designed; }

}  // namespace

WindowOrigin centred_window_origin(int display_width, int display_height, int outer_width, int outer_height) {
  return {centred(display_width, outer_width, kDesignedLeft), centred(display_height, outer_height, kDesignedTop)};
}
