/*
 * Checks centred_window_origin, which gives the top-left corner that centres a window of the given
 * outer size on the display, one axis at a time.
 */
#include "core/window_place.h"

#include <gtest/gtest.h>

#include <ostream>

#include "param_name.h"

namespace {

struct PlaceCase {
  const char* name;
  int display_width, display_height;
  int outer_width, outer_height;
  WindowOrigin expected;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class CentredWindowOrigin : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(CentredWindowOrigin, CentresEachAxisThatFits) {
  const PlaceCase& c = GetParam();
  const WindowOrigin got = centred_window_origin(c.display_width, c.display_height, c.outer_width, c.outer_height);
  EXPECT_EQ(got.left, c.expected.left);
  EXPECT_EQ(got.top, c.expected.top);
}

// Where the display has room, each axis is (display - outer) / 2 rounded down: 1600 - 844 = 756
// gives 378, and 900 - 569 = 331 gives 165. Where the display is no larger than the window, that
// axis takes a fixed origin, 514 across and 257 down. One pixel to spare gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, CentredWindowOrigin,
                         ::testing::Values(
                             // 840 x 546 inside, before any frame is known.
                             PlaceCase{"no_frame_yet", 1600, 900, 840, 546, {380, 177}},
                             // A frame of 2-pixel borders and a 21-pixel title bar moves the corner by half of it.
                             PlaceCase{"with_frame", 1600, 900, 844, 569, {378, 165}},
                             PlaceCase{"odd_remainder_dropped", 1601, 901, 840, 546, {380, 177}},
                             PlaceCase{"full_hd", 1920, 1080, 848, 580, {536, 250}},
                             PlaceCase{"as_wide_as_the_display", 844, 900, 844, 569, {514, 165}},
                             PlaceCase{"as_high_as_the_display", 1600, 569, 844, 569, {378, 257}},
                             PlaceCase{"larger_than_the_display", 800, 480, 844, 569, {514, 257}},
                             PlaceCase{"one_pixel_to_spare", 845, 570, 844, 569, {0, 0}}),
                         NameField());

}  // namespace
