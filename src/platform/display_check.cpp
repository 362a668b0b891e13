/*
 * Decides, before the toolkit starts, whether a display server it may use can be reached, working
 * only from the variables captured in DisplayEnvironment. display_missing parses DISPLAY and
 * probes the local X socket, probes the Wayland socket, and walks the QT_QPA_PLATFORM alternatives
 * in order until one needs no server or its server answers. Each probe is a non-blocking connect
 * on a Unix socket, which is closed at once. no_display_message describes the same variables for
 * the error text.
 */
#include "platform/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

// Whether a server listens on the Unix socket; `abstract` names one in Linux's abstract namespace.
bool socket_answers(const std::string& name, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  // The name must leave one byte of sun_path spare: the leading NUL of an abstract name, or the
  // terminator of a path. The zeroed address already holds that byte.
  if (name.empty() || name.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  // A path's length counts its terminator. An abstract name's length counts the leading NUL but no
  // terminator, since every byte after that NUL is part of the name.
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EAGAIN ||
                       errno == EINPROGRESS;  // a full backlog still means a server is there
  ::close(fd);
  return answers;
}

bool x_display_reachable(const std::string& display, const std::string& socket_dir) {
  // [host]:number[.screen]
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  const std::string rest = display.substr(colon + 1);
  // For "host:10.0" the number is "10". A screen after '.' is dropped, and a number that is not
  // all digits means no usable display.
  const std::string number = rest.substr(0, rest.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  if (host.rfind("unix/", 0) == 0) host.erase(0, 5);
  if (!host.empty() && host.front() == '/') return socket_answers(host, false);  // a socket path
  if (!host.empty() && host != "unix") return true;                              // another host: not probed
  const std::string socket = socket_dir + "/X" + number;
  // Example: DISPLAY=:1 probes <socket_dir>/X1 as a file, then the same name in the abstract
  // namespace.
  return socket_answers(socket, false) || socket_answers(socket, true);
}

bool wayland_reachable(const DisplayEnvironment& env) {
  // With WAYLAND_DISPLAY unset or empty, wayland-0 is probed. A relative name lives under
  // XDG_RUNTIME_DIR and cannot be found without it.
  const std::string name = set(env.wayland_display) ? *env.wayland_display : "wayland-0";
  if (name.front() == '/') return socket_answers(name, false);
  if (!set(env.runtime_dir)) return false;
  return socket_answers(*env.runtime_dir + "/" + name, false);
}

// The platform names of QT_QPA_PLATFORM: alternatives split by ';', options after ':' dropped.
std::vector<std::string> platform_names(const std::string& value) {
  std::vector<std::string> names;
  size_t from = 0;
  // Using <= makes the text after the last ';' count too, and empty entries are skipped. Example:
  // "wayland;xcb:foo" gives wayland, xcb.
  while (from <= value.size()) {
    size_t end = value.find(';', from);
    if (end == std::string::npos) end = value.size();
    std::string entry = value.substr(from, end - from);
    entry = entry.substr(0, entry.find(':'));
    if (!entry.empty()) names.push_back(entry);
    from = end + 1;
  }
  return names;
}

std::string describe(const char* name, const std::optional<std::string>& value) {
  return set(value) ? std::string(name) + "=" + *value : std::string(name) + " not set";
}

}  // namespace

DisplayEnvironment DisplayEnvironment::from_process() {
  return {env_value("QT_QPA_PLATFORM"), env_value("DISPLAY"), env_value("WAYLAND_DISPLAY"),
          env_value("XDG_RUNTIME_DIR")};
}

bool display_missing(const DisplayEnvironment& env, const std::string& x11_socket_dir) {
  // This is worked out once, since both the default case and any xcb alternative use it.
  const bool x_reachable = set(env.display) && x_display_reachable(*env.display, x11_socket_dir);
  const std::vector<std::string> names = platform_names(env.qpa_platform.value_or(""));
  if (names.empty()) {
    // The toolkit's own choice: X, or Wayland in a Wayland session.
    return !x_reachable && !(set(env.wayland_display) && wayland_reachable(env));
  }
  for (const std::string& name : names) {
    if (name == "xcb") {
      if (x_reachable) return false;
    } else if (name.rfind("wayland", 0) == 0) {
      if (wayland_reachable(env)) return false;
    } else {
      return false;  // needs no display server
    }
  }
  // Every alternative needs a server, and none answered.
  return true;
}

std::string no_display_message(const DisplayEnvironment& env) {
  std::string looked_at = describe("DISPLAY", env.display) + ", " + describe("WAYLAND_DISPLAY", env.wayland_display);
  if (set(env.qpa_platform)) looked_at += ", " + describe("QT_QPA_PLATFORM", env.qpa_platform);
  return "Graphical mode needs a display, and none can be reached (" + looked_at +
         ").\n\"-gui off\" runs without one, for example: OmbrixOta -gui off -com /dev/ttyUSB0 -file fw.bin -cmd "
         "update\n";
}
