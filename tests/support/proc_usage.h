#pragma once

// CPU time, peak memory, context switches and signal handlers of a running process as /proc shows
// them, for tests and benchmarks that watch the real executable.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

struct CpuTimes {
  char state = '?';  // R, S, D, ... ; Z once the process has ended but is not yet reaped
  double user_s = 0;
  double system_s = 0;
  double total() const { return user_s + system_s; }
};

// From /proc/<pid>/stat; nothing once the process is gone.
inline std::optional<CpuTimes> read_cpu_times(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may hold spaces and parentheses: the fields start after the last ')'.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(paren + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  // After the name: state is field 3, utime field 14, stime field 15.
  if (f.size() < 13 || f[0].empty()) return std::nullopt;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  CpuTimes t;
  t.state = f[0][0];
  t.user_s = std::stod(f[11]) / ticks;
  t.system_s = std::stod(f[12]) / ticks;
  return t;
}

// A "Vm...:" field in kB from /proc/<pid>/status; nothing once the process is gone or has ended (a
// zombie has no memory left to report).
inline std::optional<long> read_status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

// Peak resident memory (VmHWM) in kB.
inline std::optional<long> read_peak_memory_kb(pid_t pid) { return read_status_kb(pid, "VmHWM"); }

// Resident memory now (VmRSS) in kB.
inline std::optional<long> read_resident_memory_kb(pid_t pid) { return read_status_kb(pid, "VmRSS"); }

// Whether `pid` has a handler of its own for `sig` (SigCgt in /proc/<pid>/status).
inline bool catches_signal(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

// Context switches of each thread of `pid` (voluntary_ctxt_switches + nonvoluntary_ctxt_switches of
// /proc/<pid>/task/<tid>/status), by thread id; empty once the process is gone. A thread that ends
// while the folder is read is left out. /proc/<pid>/status alone would give the first thread's only.
inline std::map<pid_t, unsigned long long> read_thread_switches(pid_t pid) {
  std::map<pid_t, unsigned long long> switches;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "status");
    unsigned long long sum = 0;
    int fields = 0;
    for (std::string line; std::getline(in, line);) {
      // Anchored at the start: "voluntary_ctxt_switches:" is also the tail of the other name.
      for (const std::string key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.rfind(key, 0) == 0) {
          sum += std::stoull(line.substr(key.size()));
          ++fields;
        }
      }
    }
    if (fields == 2) switches[static_cast<pid_t>(std::stol(task.path().filename().string()))] = sum;
  }
  return switches;
}
