/*
 * Checks display_missing and no_display_message. display_missing judges, from a platform choice
 * and the DISPLAY, WAYLAND_DISPLAY and runtime-folder values, whether no display server can be
 * reached; no_display_message reports those values. A suite fixture builds a scratch folder
 * holding a listening socket X5, a socket file X7 with no listener, and a listening Wayland socket
 * wl-live. Each table row fills a DisplayEnvironment and passes the fixture's x11 folder, where
 * the table expects :5 to answer and :7 not to.
 */
#include "platform/display_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "param_name.h"

namespace {

namespace fs = std::filesystem;

// A Unix socket file at `path`; `listening` false leaves the file of a server that has gone.
int make_socket(const fs::path& path, bool listening) {
  // Binding creates the socket file. With listening, the descriptor stays open with a backlog of 4
  // and is returned. Otherwise it is closed, so the file remains with nothing behind it, and 0
  // comes back. A failed bind or listen gives -1.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most one byte less than sun_path holds is copied, so the zeroed address keeps a terminating
  // null even for a long path.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listening && listen(fd, 4) != 0) return -1;
  if (!listening) {
    close(fd);
    return 0;
  }
  return fd;
}

// X server :5 and Wayland display "wl-live" answer; X :7 left only its socket file behind.
class DisplayCheckTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so every row shares these sockets. mkdtemp fills in the XXXXXX
  // in place, which is why the writable string buffer is passed.
  static void SetUpTestSuite() {
    std::string pattern = ::testing::TempDir() + "display_check_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "x11");
    fs::create_directories(dir_ / "run");
    x5_ = make_socket(dir_ / "x11" / "X5", true);
    wl_ = make_socket(dir_ / "run" / "wl-live", true);
    ASSERT_GT(x5_, 0);
    ASSERT_GT(wl_, 0);
    ASSERT_EQ(make_socket(dir_ / "x11" / "X7", false), 0);
  }
  // The listening descriptors stay open until every row has run; closing them earlier would make
  // the answering cases unreachable.
  static void TearDownTestSuite() {
    close(x5_);
    close(wl_);
    fs::remove_all(dir_);
  }

  static std::string x11_dir() { return (dir_ / "x11").string(); }
  static std::string runtime_dir() { return (dir_ / "run").string(); }

  static inline fs::path dir_;
  static inline int x5_ = -1;
  static inline int wl_ = -1;
};

// Fields are in the order DisplayEnvironment takes them: platform choice, DISPLAY,
// WAYLAND_DISPLAY. An absent optional stands for an unset value, and missing is the expected
// display_missing result.
struct DisplayCase {
  const char* name;
  std::optional<std::string> platform;
  std::optional<std::string> display;
  std::optional<std::string> wayland;
  bool runtime_dir;  // XDG_RUNTIME_DIR names the folder with the Wayland socket
  bool missing;
};
// gtest prints a row by its name through this, rather than as raw bytes.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class DisplayMissingTest : public DisplayCheckTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayMissingTest, DependsOnThePlatformAndWhetherItsServerAnswers) {
  const DisplayCase& c = GetParam();
  DisplayEnvironment env{c.platform, c.display, c.wayland,
                         c.runtime_dir ? std::optional<std::string>(runtime_dir()) : std::nullopt};
  EXPECT_EQ(display_missing(env, x11_dir()), c.missing);
}

const std::nullopt_t none = std::nullopt;

// Per the rows, ":5.0" and "unix:5" both reach X5, while ":7" has a file but no listener and
// counts as missing. An empty string counts as unset, and text after a colon in the platform, as
// in xcb:nomitshm, is ignored. A semicolon list still counts as reachable when its first entry is
// gone but a later one answers.
INSTANTIATE_TEST_SUITE_P(Table, DisplayMissingTest,
                         ::testing::Values(
                             // The toolkit's own choice: X, or Wayland where the session names it.
                             DisplayCase{"nothing_set", none, none, none, true, true},
                             DisplayCase{"empty_values", "", "", "", true, true},
                             DisplayCase{"x_answers", none, ":5", none, false, false},
                             DisplayCase{"x_screen_suffix", none, ":5.0", none, false, false},
                             DisplayCase{"x_unix_host", none, "unix:5", none, false, false},
                             DisplayCase{"x_no_socket", none, ":6", none, false, true},
                             DisplayCase{"x_socket_left_by_a_dead_server", none, ":7", none, false, true},
                             DisplayCase{"x_malformed", none, "five", none, false, true},
                             DisplayCase{"x_on_another_host_is_not_probed", none, "localhost:10.0", none, false, false},
                             DisplayCase{"wayland_answers", none, ":6", "wl-live", true, false},
                             DisplayCase{"wayland_without_runtime_dir", none, none, "wl-live", false, true},
                             DisplayCase{"wayland_gone", none, none, "wl-gone", true, true},
                             // A platform the user chose.
                             DisplayCase{"offscreen_needs_nothing", "offscreen", none, none, false, false},
                             DisplayCase{"minimal_needs_nothing", "minimal", none, none, false, false},
                             DisplayCase{"xcb_with_only_wayland", "xcb", none, "wl-live", true, true},
                             DisplayCase{"xcb_with_options", "xcb:nomitshm", ":5", none, false, false},
                             DisplayCase{"wayland_with_only_x", "wayland", ":5", none, true, true},
                             DisplayCase{"wayland_default_name_gone", "wayland", none, none, true, true},
                             DisplayCase{"first_of_a_list_gone", "wayland;xcb", ":5", none, true, false},
                             DisplayCase{"list_all_gone", "wayland;xcb", ":6", none, true, true},
                             DisplayCase{"list_ending_in_offscreen", "xcb;offscreen", none, none, false, false}),
                         NameField());

// Set values print as NAME=value and absent ones as "not set". QT_QPA_PLATFORM appears only when
// it is given.
TEST(NoDisplayMessage, NamesWhatWasLookedAtAndTheWayWithoutWindows) {
  EXPECT_EQ(no_display_message({std::nullopt, ":6", std::nullopt, std::nullopt}),
            "Graphical mode needs a display, and none can be reached (DISPLAY=:6, WAYLAND_DISPLAY not set).\n"
            "\"-gui off\" runs without one, for example: OmbrixOta -gui off -com /dev/ttyUSB0 -file fw.bin -cmd "
            "update\n");
  EXPECT_EQ(no_display_message({"xcb", std::nullopt, "wayland-0", std::nullopt}),
            "Graphical mode needs a display, and none can be reached (DISPLAY not set, WAYLAND_DISPLAY=wayland-0, "
            "QT_QPA_PLATFORM=xcb).\n"
            "\"-gui off\" runs without one, for example: OmbrixOta -gui off -com /dev/ttyUSB0 -file fw.bin -cmd "
            "update\n");
}

}  // namespace
