#include "platform/port_open_failure.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/account_names.h"

namespace {

// Where the serial port looks for a device's lock file, in its order; the temporary folder comes last.
constexpr const char* kLockFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                        "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The lock file the serial port took or tried for the device at `opened`, chosen as it chooses: in the
// first folder that can be read and that holds the file or can be written.
std::optional<std::string> serial_lock_path(const std::string& opened) {
  std::vector<std::string> folders(std::begin(kLockFolders), std::end(kLockFolders));
  folders.push_back(
      QFile::encodeName(QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::TempLocation))).toStdString());
  const std::string name = "/" + serial_lock_name(opened);
  for (const std::string& folder : folders) {
    if (::access(folder.c_str(), R_OK) != 0) continue;
    const std::string path = folder + name;
    if (exists(path) || ::access(folder.c_str(), W_OK) == 0) return path;
  }
  return std::nullopt;
}

// What a lock file says of the process that made it: its number, the program's name, the host's name,
// the machine's and the boot's identity, a line each.
struct LockRecord {
  long long pid = 0;
  std::string program;
  std::string host;
  std::string machine_id;
  std::string boot_id;
};

std::optional<LockRecord> read_lock(const std::string& path) {
  std::ifstream in(path);
  std::string pid_line;
  if (!std::getline(in, pid_line)) return std::nullopt;
  LockRecord record;
  try {
    std::size_t used = 0;
    record.pid = std::stoll(pid_line, &used);
    if (used != pid_line.size()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (record.pid <= 0 || record.pid > INT_MAX) return std::nullopt;
  std::getline(in, record.program);
  std::getline(in, record.host);
  std::getline(in, record.machine_id);
  std::getline(in, record.boot_id);
  return record;
}

// Whether the process that made the lock is certainly gone. A lock of another machine, or one whose
// number a live process has (whatever that process runs now), is taken as held.
bool maker_has_ended(const LockRecord& lock) {
  bool this_machine = lock.host.empty() || lock.host == QSysInfo::machineHostName().toStdString();
  const QByteArray machine_id = QSysInfo::machineUniqueId();
  if (!lock.machine_id.empty() && !machine_id.isEmpty()) this_machine = lock.machine_id == machine_id.toStdString();
  if (!this_machine) return false;
  // Made before the system last started: no process of that boot runs.
  if (!lock.boot_id.empty() && lock.boot_id != QSysInfo::bootUniqueId().toStdString()) return true;
  return ::kill(static_cast<pid_t>(lock.pid), 0) == -1 && errno == ESRCH;
}

// Whether this user may take over the lock file `path` (`info`) as the serial port does: open it for
// writing, then remove it from its folder, where a sticky folder lets only the owners remove.
bool may_remove(const std::string& path, const struct stat& info) {
  const uid_t user = ::geteuid();
  if (user == 0) return true;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  const std::string folder = path.substr(0, path.rfind('/'));
  struct stat folder_info {};
  if (::stat(folder.c_str(), &folder_info) != 0 ||
      ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  return (folder_info.st_mode & S_ISVTX) == 0 || info.st_uid == user || folder_info.st_uid == user;
}

// The text for a lock file left by a process that has ended, which the serial port would have taken
// over had this user been allowed to remove it; nothing when the lock is not such a one.
std::optional<std::string> stale_lock_text(const std::string& opened) {
  const std::optional<std::string> path = serial_lock_path(opened);
  if (!path) return std::nullopt;
  const std::optional<LockRecord> lock = read_lock(*path);
  if (!lock || !maker_has_ended(*lock)) return std::nullopt;
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return std::nullopt;  // gone meanwhile: it was in use
  if (may_remove(*path, info)) return std::nullopt;            // not what stopped the serial port
  const std::string owner = user_name(info.st_uid);
  const std::string program = lock->program.empty() ? "" : " (" + lock->program + ")";
  const std::string who = info.st_uid == 0 ? "as root, its owner" : "as its owner, " + owner + ", or as root";
  return "the lock file " + *path + " was left by process " + std::to_string(lock->pid) + program +
         ", which has ended, and the user " + user_name(::geteuid()) + " may not remove it. Remove it " + who +
         ": sudo rm " + *path;
}

}  // namespace

std::string serial_lock_name(const std::string& path) {
  std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

std::string port_open_failure(const std::string& device, const std::string& opened, const std::string& reason,
                              bool permission_error) {
  const std::string head = "Cannot open " + device + ": ";
  if (!permission_error) return head + reason;

  // The lock is taken before the device is opened, so a lock that fails hides a device that is not
  // there: that comes first, in the words the system gives it for any other missing device.
  struct stat node {};
  if (::stat(opened.c_str(), &node) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return head + std::strerror(errno);
  }
  // A lock name longer than a file name may be cannot be made, and the serial port reports that as it
  // reports a lock that another program holds.
  const std::string lock = serial_lock_name(opened);
  if (lock.size() > NAME_MAX) {
    return head + "the port's lock file cannot be made: its name, taken from the device path " + opened +
           ", would be " + std::to_string(lock.size()) + " bytes long, where at most " + std::to_string(NAME_MAX) +
           " fit. Give the device a shorter path of its own; a link to it does not help.";
  }
  if (const std::optional<std::string> stale = stale_lock_text(opened)) return head + *stale;
  // Access as open() would judge it, with the effective user and groups.
  if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES) {
    return head + "another program is using the port (" + reason + "). Close that program, or choose another port.";
  }
  struct stat info {};
  const std::string user = user_name(::geteuid());
  if (::stat(device.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    const std::string group = group_name(info.st_gid);
    return head + reason + ". To use the port, the user " + user + " must be in the group " + group + " that owns " +
           device + " (sudo usermod -aG " + group + " " + user +
           ", then log in again), or the program must run with the rights to it.";
  }
  return head + reason + ". The user " + user + " may not read and write " + device +
         ": run the program as a user with the rights to it.";
}

std::string port_path_not_text(const std::string& device, const std::string& opened) {
  return "Cannot open " + device + ": the device's path " + opened +
         " is not UTF-8 text, which the serial port cannot open. Give the device a name in UTF-8.";
}
