// A full-size console download (131,072 bytes, 2,341 blocks) through the dongle emulator at 115200
// baud, set against the stop-and-wait line-rate bound, then the tool idling (in console mode with its
// port open, then with both windows on Qt's offscreen platform), then the tool taking a stream of key
// reports.
//
//   transfer_bench [OMBRIX_EXE DONGLE_EMULATOR_EXE] [--idle-seconds N] [--show-slow-blocks]
//                  [--key-seconds N] [--key-every MS] [--key-debug] [--keys-only]
//   transfer_bench [OMBRIX_EXE DONGLE_EMULATOR_EXE] [--compare-idle OTHER_OMBRIX_EXE]
//                  [--compare-keys OTHER_OMBRIX_EXE] [--compare-transfer OTHER_OMBRIX_EXE]
//                  [--rounds N] [--idle-seconds N] [--key-seconds N]
//
// Prints the transfer time, the bytes on the wire, the bound and the ratio, the ticks per block, and
// the tool's CPU time and peak memory (sampled from /proc while it runs, the last sample just before
// it exits). Idle, it prints the tool's CPU time and its wake-ups: the context switches of all its
// threads. The key-report run prints the tool's resident memory along the way: every report adds
// lines to the log memos, which must stay flat however long the stream lasts.
//
// --compare-idle measures only the idle figures, of two executables in the same run: rounds of A then
// B in each mode, so that both see the same load on a shared machine; it prints each one's median,
// least and greatest figures and the ratio of the medians. --compare-keys does the same for the CPU
// time under key reports: every 2 ms in console mode, and every 5 ms with both windows on a virtual X
// display of its own (Xvfb), where the port is opened as an operator does it (xdotool clicks the
// settings button, types the terminal's path, then clicks "Open RS232"). --compare-transfer does it for
// the download's ratio to the line-rate bound and its ticks per block.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "proc_usage.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t kImageSize = 131072;
constexpr int kBlocks = kImageSize / 56 + 1;  // 2,341
constexpr double kByteTime = 86.8e-6;         // 10 bits at 115200 baud
constexpr double kTick = 3e-3;

// The benchmark's own X server, ended by fail() too, which leaves without running destructors.
pid_t x_server_pid = -1;

[[noreturn]] void fail(const std::string& what) {
  if (x_server_pid > 0) kill(x_server_pid, SIGTERM);
  std::fprintf(stderr, "transfer_bench: %s\n", what.c_str());
  std::exit(1);
}

// CPU and peak memory of a running process.
struct Usage {
  CpuTimes times;
  long hwm_kb = 0;
  double cpu() const { return times.total(); }
};

// Nothing once the process has ended, so that the last sample is the one taken just before.
std::optional<Usage> sample(pid_t pid) {
  const std::optional<CpuTimes> times = read_cpu_times(pid);
  if (!times || times->state == 'Z') return std::nullopt;
  const std::optional<long> hwm_kb = read_peak_memory_kb(pid);
  if (!hwm_kb || *hwm_kb == 0) return std::nullopt;
  return Usage{*times, *hwm_kb};
}

void check_started(const ChildProcess& child, const std::string& program) {
  if (!child.started()) fail("cannot start " + program);
}

// Waits for the end and passes on what the child wrote on standard error.
int wait_exit(ChildProcess& child, const std::string& what) {
  const std::optional<int> status = child.wait_exit(std::chrono::seconds(30));
  std::fputs(child.err().c_str(), stderr);
  if (!status) fail(what + " did not end");
  return *status;
}

// Reads what the child writes for `how_long` (read_for alone returns after 20 ms at most), or until
// it ends.
void read_during(ChildProcess& child, std::chrono::milliseconds how_long) {
  const auto until = Clock::now() + how_long;
  while (Clock::now() < until &&
         child.read_for(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
  }
}

std::string start_emulator(ChildProcess& emulator, const std::string& program) {
  check_started(emulator, program);
  if (!emulator.wait_for_output("\n", std::chrono::seconds(10))) fail("the emulator printed no terminal");
  return emulator.out().substr(0, emulator.out().find('\n'));
}

unsigned long long stat_value(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  if (at == std::string::npos) fail("no " + key + " in the emulator's stats: " + text);
  return std::stoull(text.substr(at + key.size() + 1));
}

// The tool in console mode with its port open and no procedure, taking a key report every `every_ms`
// for `seconds`; resident memory before, along the way and after.
void key_report_run(const std::string& tool_exe, const std::string& emulator_exe, int seconds, int every_ms,
                    bool debug) {
  ChildProcess emulator(emulator_exe, {"--key-every", std::to_string(every_ms), "--stats"});
  const std::string port = start_emulator(emulator, emulator_exe);
  std::vector<std::string> args = {"-gui", "off", "-com", port, "-cmd", "none"};
  if (debug) args.insert(args.end(), {"-debug", "on"});
  ChildProcess tool(tool_exe, args);
  check_started(tool, tool_exe);
  if (!tool.wait_for_output("MainForm created!\n", std::chrono::seconds(30))) fail("the key-report run did not start");
  read_during(tool, std::chrono::seconds(2));  // past start-up, the memos full to their limit
  const std::optional<long> from_kb = read_resident_memory_kb(tool.pid());
  const std::optional<CpuTimes> cpu_from = read_cpu_times(tool.pid());
  if (!from_kb || !cpu_from) fail("the key-report run ended early");
  std::printf("key reports every %d ms for %d s, console mode%s, port open (-cmd none)\n", every_ms, seconds,
              debug ? " with -debug on" : "");
  std::printf("  resident memory (VmRSS), MB     %8.1f at the start", static_cast<double>(*from_kb) / 1024.0);
  std::fflush(stdout);
  const auto begun = Clock::now();
  std::optional<long> to_kb;
  std::optional<CpuTimes> cpu_to;
  int next_report = 15;
  std::optional<long> settled_kb;  // at the first report, once start-up's own allocations are done
  while (Clock::now() - begun < std::chrono::seconds(seconds)) {
    tool.read_for(std::chrono::milliseconds(200));  // keeps its pipes empty
    if (auto kb = read_resident_memory_kb(tool.pid())) to_kb = kb;
    if (auto t = read_cpu_times(tool.pid())) cpu_to = t;
    if (!tool.exited() && Seconds(Clock::now() - begun).count() >= next_report && next_report < seconds) {
      std::printf(", %.1f at %d s", static_cast<double>(to_kb.value_or(0)) / 1024.0, next_report);
      std::fflush(stdout);
      if (!settled_kb) settled_kb = to_kb;
      next_report += 15;
    }
  }
  const double wall = Seconds(Clock::now() - begun).count();
  const std::optional<long> hwm_kb = read_peak_memory_kb(tool.pid());
  if (!to_kb || !cpu_to || !hwm_kb) fail("the key-report run ended early");
  std::printf(", %.1f at the end\n", static_cast<double>(*to_kb) / 1024.0);
  std::fflush(stdout);
  tool.signal(SIGTERM);
  const int status = wait_exit(tool, "the key-report run");
  emulator.signal(SIGTERM);
  wait_exit(emulator, "the emulator");
  const double reports = static_cast<double>(stat_value(emulator.out(), "tx_bytes")) / 5.0;
  std::printf("  reports sent                    %8.0f (%.0f a second); tool status %d after SIGTERM\n", reports,
              reports / (wall + 2.0), status);
  std::printf("  growth                          %8.0f kB in %.0f s = %.1f kB a second\n",
              static_cast<double>(*to_kb - *from_kb), wall, static_cast<double>(*to_kb - *from_kb) / wall);
  if (settled_kb && wall > 15) {
    std::printf("  growth after the first 15 s     %8.0f kB in %.0f s = %.1f kB a second (goal: flat)\n",
                static_cast<double>(*to_kb - *settled_kb), wall - 15,
                static_cast<double>(*to_kb - *settled_kb) / (wall - 15));
  }
  std::printf("  tool peak memory (VmHWM)        %8.1f MB\n", static_cast<double>(*hwm_kb) / 1024.0);
  std::printf("  tool CPU time over the run      %8.2f s = %.1f %% of one core\n", cpu_to->total() - cpu_from->total(),
              100.0 * (cpu_to->total() - cpu_from->total()) / wall);
  std::fflush(stdout);
}

enum class IdleMode { Console, Windows };

const char* mode_name(IdleMode mode) { return mode == IdleMode::Console ? "console mode" : "offscreen windows"; }

// The 1-minute load average, to tell a quiet machine from a busy one.
double load_average() {
  double one = -1;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// A window of the tool's idle time.
struct IdleFigures {
  double wall_s = 0;
  double cpu_s = 0;
  unsigned long long wake_ups = 0;
  std::size_t threads = 0;       // listed at the end
  std::size_t threads_gone = 0;  // listed at the start only
  std::size_t threads_new = 0;   // listed at the end only
  int status = 0;                // after SIGTERM
  Usage end;
  double cpu_percent() const { return 100.0 * cpu_s / wall_s; }
  double wake_ups_per_s() const { return static_cast<double>(wake_ups) / wall_s; }
};

// Each thread's switches at the end less those at the start. A thread that started in the window
// counts from zero; one that ended in it is no longer listed and what it did since the start is lost.
// With windows, Qt's pooled threads, busy at start-up, end after 30 s asleep: what is lost of them is
// about one wake-up each. The counts of such threads are printed.
void count_wake_ups(const std::map<pid_t, unsigned long long>& from, const std::map<pid_t, unsigned long long>& to,
                    IdleFigures& figures) {
  for (const auto& [tid, switches] : to) {
    const auto before = from.find(tid);
    if (before == from.end()) ++figures.threads_new;
    figures.wake_ups += switches - (before == from.end() ? 0 : before->second);
  }
  for (const auto& [tid, switches] : from) figures.threads_gone += to.count(tid) == 0 ? 1 : 0;
  figures.threads = to.size();
}

// The tool idling for `seconds`, an emulator on a pseudo-terminal beside it. Console mode opens the
// port (-cmd none); with windows the port stays closed, as nothing opens it without a click.
IdleFigures measure_idle(const std::string& tool_exe, const std::string& emulator_exe, IdleMode mode, int seconds) {
  ChildProcess emulator(emulator_exe, {});
  const std::string port = start_emulator(emulator, emulator_exe);
  const std::vector<std::string> args = {"-gui", mode == IdleMode::Console ? "off" : "on", "-com", port, "-cmd",
                                         "none"};
  ChildProcess tool(tool_exe, args, {"QT_QPA_PLATFORM=offscreen"});
  check_started(tool, tool_exe);
  const std::string what = std::string("the idle run (") + mode_name(mode) + ")";
  if (!tool.wait_for_output("MainForm created!\n", std::chrono::seconds(30))) fail(what + " did not start");
  read_during(tool, std::chrono::seconds(2));  // past start-up and the windows' first paint
  const std::optional<Usage> from = sample(tool.pid());
  const auto switches_from = read_thread_switches(tool.pid());
  const auto begun = Clock::now();
  read_during(tool, std::chrono::seconds(seconds));  // keeps its pipes empty
  IdleFigures figures;
  const std::optional<Usage> to = sample(tool.pid());
  const auto switches_to = read_thread_switches(tool.pid());
  figures.wall_s = Seconds(Clock::now() - begun).count();
  if (!from || !to || switches_from.empty() || switches_to.empty()) fail(what + " ended early:\n" + tool.out());
  figures.cpu_s = to->cpu() - from->cpu();
  figures.end = *to;
  count_wake_ups(switches_from, switches_to, figures);
  tool.signal(SIGTERM);
  figures.status = wait_exit(tool, what);
  emulator.signal(SIGTERM);
  wait_exit(emulator, "the emulator");
  return figures;
}

void print_idle(IdleMode mode, const IdleFigures& f) {
  if (mode == IdleMode::Console) {
    std::printf("idle %.0f s in console mode, port open (-cmd none), then SIGTERM (status %d)\n", f.wall_s, f.status);
  } else {
    std::printf(
        "idle %.0f s with both windows on Qt's offscreen platform (-gui on, port closed), then SIGTERM "
        "(status %d)\n",
        f.wall_s, f.status);
  }
  std::printf("  tool CPU time over the idle time %7.3f s = %.2f %% of one core%s\n", f.cpu_s, f.cpu_percent(),
              mode == IdleMode::Console ? " (goal < 2)" : "");
  std::printf("  wake-ups (context switches)     %8llu = %.0f a second (goal < 150), %zu threads", f.wake_ups,
              f.wake_ups_per_s(), f.threads);
  if (f.threads_new + f.threads_gone > 0) {
    std::printf("; %zu started, %zu ended in the window (what an ended one did is not counted)", f.threads_new,
                f.threads_gone);
  }
  std::printf("\n");
  std::printf("  tool CPU time in all            %8.2f s\n", f.end.cpu());
  std::printf("  tool peak memory (VmHWM)        %8.1f MB\n", static_cast<double>(f.end.hwm_kb) / 1024.0);
  std::printf("  load average (1 min) at the end %8.2f\n", load_average());
  std::fflush(stdout);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Median, least and greatest of one figure over the rounds.
struct Spread {
  double median, least, most;
};

Spread spread(const std::vector<double>& v) { return {percentile(v, 0.5), percentile(v, 0.0), percentile(v, 1.0)}; }

// A and B idle in turn, `rounds` times in each mode.
void compare_idle(const std::string& a_exe, const std::string& b_exe, const std::string& emulator_exe, int rounds,
                  int seconds) {
  std::printf("idle side by side: in each mode %d round(s) of %d s, A then B in each round\n", rounds, seconds);
  std::printf("  A = %s\n  B = %s\n", a_exe.c_str(), b_exe.c_str());
  std::printf("  load average (1 min) at the start %.2f\n", load_average());
  const std::string exes[2] = {a_exe, b_exe};
  for (const IdleMode mode : {IdleMode::Console, IdleMode::Windows}) {
    std::printf("%s%s\n", mode_name(mode),
                mode == IdleMode::Console ? ", port open (-cmd none)" : " (-gui on), port closed");
    std::fflush(stdout);
    std::vector<double> cpu[2], wake[2];
    for (int round = 1; round <= rounds; ++round) {
      std::printf("  round %d:", round);
      for (int which = 0; which < 2; ++which) {
        const IdleFigures f = measure_idle(exes[which], emulator_exe, mode, seconds);
        cpu[which].push_back(f.cpu_percent());
        wake[which].push_back(f.wake_ups_per_s());
        std::printf(" %c %.2f %% %.0f/s", "AB"[which], f.cpu_percent(), f.wake_ups_per_s());
        if (f.threads_new + f.threads_gone > 0) {
          std::printf(" (threads: %zu started, %zu ended)", f.threads_new, f.threads_gone);
        }
        std::printf(";");
        std::fflush(stdout);
      }
      std::printf(" load %.2f\n", load_average());
    }
    std::printf("           CPU %% of one core         wake-ups a second\n");
    std::printf("          median   least    most    median   least    most\n");
    for (int which = 0; which < 2; ++which) {
      const Spread c = spread(cpu[which]);
      const Spread w = spread(wake[which]);
      std::printf("  %c      %7.2f %7.2f %7.2f   %7.0f %7.0f %7.0f\n", "AB"[which], c.median, c.least, c.most, w.median,
                  w.least, w.most);
    }
    const Spread ca = spread(cpu[0]), cb = spread(cpu[1]), wa = spread(wake[0]), wb = spread(wake[1]);
    std::printf("  A / B  %7.2f                   %7.2f\n", cb.median > 0 ? ca.median / cb.median : 0.0,
                wb.median > 0 ? wa.median / wb.median : 0.0);
    std::printf("  goals: wake-ups under 150 a second; with B the tool before a change, CPU A / B <= 0.33\n");
    std::fflush(stdout);
  }
}

// ---- the download ----

struct TransferFigures {
  double to_done_s = 0;   // start of the tool to "Update done"
  double transfer_s = 0;  // "Update begin..." to "Update done"
  unsigned long long rx = 0, tx = 0;
  double bound_s = 0;
  std::vector<double> gaps_ms;  // one a middle block
  long over_four = 0;
  Usage usage;
  double ratio() const { return transfer_s / bound_s; }
  double ticks_per_block() const { return transfer_s / kTick / kBlocks; }
};

constexpr double kFourTicksMs = 4 * kTick * 1e3 + 0.5;  // half a millisecond for reading the pipe

// A full-size console download through the emulator at 115200 baud; the image the emulator received
// must be the file.
TransferFigures run_transfer(const std::string& tool_exe, const std::string& emulator_exe, bool show_slow_blocks) {
  char dir_template[] = "/tmp/transfer_bench.XXXXXX";
  if (mkdtemp(dir_template) == nullptr) fail("mkdtemp failed");
  const std::string dir = dir_template;
  const std::string fw = dir + "/fw.bin";
  const std::string rebuilt = dir + "/rebuilt.bin";
  struct Cleanup {
    std::string dir, fw, rebuilt;
    ~Cleanup() {
      std::remove(fw.c_str());
      std::remove(rebuilt.c_str());
      rmdir(dir.c_str());
    }
  } cleanup{dir, fw, rebuilt};
  std::vector<std::uint8_t> image(kImageSize);
  std::mt19937 rng(4242);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  std::ofstream(fw, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), kImageSize);

  ChildProcess emulator(emulator_exe, {"--baud", "115200", "--stats", "--image-out", rebuilt});
  const std::string port = start_emulator(emulator, emulator_exe);

  const auto spawned = Clock::now();
  ChildProcess tool(tool_exe, {"-gui", "off", "-com", port, "-file", fw, "-cmd", "update"});
  check_started(tool, tool_exe);
  std::optional<Clock::time_point> begun, done;
  std::optional<Usage> last;
  std::vector<Clock::time_point> progress_at;  // when each progress text arrived
  std::size_t progress_seen = 0;
  auto next_sample = Clock::now();
  while (!tool.exited()) {
    tool.read_for(std::chrono::milliseconds(2));
    const auto now = Clock::now();
    const std::string& out = tool.out();
    for (std::size_t at = out.find("\r process = ", progress_seen); at != std::string::npos;
         at = out.find("\r process = ", at + 1)) {
      progress_at.push_back(now);
      progress_seen = at + 1;
    }
    if (!begun && out.find("Update begin...\n") != std::string::npos) begun = now;
    if (!done && out.find("Update done\n") != std::string::npos) done = now;
    if (now >= next_sample) {
      if (auto u = sample(tool.pid())) last = u;
      next_sample = now + std::chrono::milliseconds(10);
    }
    if (Clock::now() - spawned > std::chrono::minutes(3)) fail("the download took over three minutes");
  }
  const int tool_status = wait_exit(tool, "the tool");
  emulator.signal(SIGTERM);
  wait_exit(emulator, "the emulator");
  if (tool_status != 0 || !begun || !done || !last) fail("the download failed:\n" + tool.out());
  std::ifstream rebuilt_in(rebuilt, std::ios::binary);
  const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(rebuilt_in)), std::istreambuf_iterator<char>());
  if (got != image) fail("the emulator's image differs from the file");

  TransferFigures f;
  f.rx = stat_value(emulator.out(), "rx_bytes");
  f.tx = stat_value(emulator.out(), "tx_bytes");
  f.to_done_s = Seconds(*done - spawned).count();
  f.transfer_s = Seconds(*done - *begun).count();
  f.bound_s = static_cast<double>(f.rx + f.tx) * kByteTime;
  f.usage = *last;
  // Each middle block's confirm shows a progress text: the time between two texts is one block. The
  // last text (100) follows the validation and is left out.
  for (std::size_t i = 1; i + 1 < progress_at.size(); ++i) {
    f.gaps_ms.push_back(std::chrono::duration<double, std::milli>(progress_at[i] - progress_at[i - 1]).count());
  }
  f.over_four = std::count_if(f.gaps_ms.begin(), f.gaps_ms.end(), [](double g) { return g > kFourTicksMs; });
  if (show_slow_blocks) {
    // CLOCK_MONOTONIC seconds, to be matched with a trace (perf record -k CLOCK_MONOTONIC).
    for (std::size_t i = 0; i < f.gaps_ms.size(); ++i) {
      if (f.gaps_ms[i] <= kFourTicksMs) continue;
      std::printf("slow block %zu: %.1f ms, ended at %.6f; blocks around it:", i + 1, f.gaps_ms[i],
                  Seconds(progress_at[i + 1].time_since_epoch()).count());
      for (std::size_t j = i >= 3 ? i - 3 : 0; j < std::min(f.gaps_ms.size(), i + 4); ++j)
        std::printf(" %.1f", f.gaps_ms[j]);
      std::printf("\n");
    }
  }
  return f;
}

void print_transfer(const TransferFigures& f) {
  std::printf("download of %zu bytes (%d blocks) at 115200 baud\n", kImageSize, kBlocks);
  std::printf("  start to \"Update done\"          %8.2f s\n", f.to_done_s);
  std::printf("  \"Update begin...\" to done       %8.2f s\n", f.transfer_s);
  std::printf("  bytes on the wire               %8llu (tool to dongle %llu, dongle to tool %llu)\n", f.rx + f.tx, f.rx,
              f.tx);
  std::printf("  line-rate bound (x 86.8 us)     %8.2f s\n", f.bound_s);
  std::printf("  ratio to the bound              %8.2f (start to done %.2f; goal <= 1.7)\n", f.ratio(),
              f.to_done_s / f.bound_s);
  std::printf("  mean ticks per block            %8.2f (goal <= 3)\n", f.ticks_per_block());
  std::printf("  per block, ms                   median %.1f, p99 %.1f, max %.1f; %ld of %zu over 4 ticks (goal 0)\n",
              percentile(f.gaps_ms, 0.5), percentile(f.gaps_ms, 0.99), percentile(f.gaps_ms, 1.0), f.over_four,
              f.gaps_ms.size());
  std::printf("  tool CPU time                   %8.2f s (user %.2f, system %.2f; %.1f %% of one core)\n",
              f.usage.cpu(), f.usage.times.user_s, f.usage.times.system_s, 100.0 * f.usage.cpu() / f.to_done_s);
  std::printf("  tool peak memory (VmHWM)        %8.1f MB (goal < 80)\n", static_cast<double>(f.usage.hwm_kb) / 1024.0);
  std::fflush(stdout);
}

// ---- key reports, CPU only, for side-by-side runs ----

// A virtual X display of the benchmark's own, for the windows' key-report run.
class XDisplay {
 public:
  XDisplay() {
    for (int n = 91; n < 140 && !server_; ++n) {
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
      if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
      name_ = ":" + std::to_string(n);
      server_.emplace("/usr/bin/Xvfb",
                      std::vector<std::string>{name_, "-screen", "0", "1600x900x24", "-nolisten", "tcp"});
      if (!server_->started()) fail("cannot start Xvfb");
      x_server_pid = server_->pid();
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) {
        if (server_->exited() || Clock::now() > until) fail("Xvfb did not come up on " + name_);
        server_->read_for(std::chrono::milliseconds(20));
      }
    }
    if (!server_) fail("no free X display number");
  }
  ~XDisplay() {
    server_->signal(SIGTERM);
    server_->wait_exit(std::chrono::seconds(10));
    x_server_pid = -1;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::optional<ChildProcess> server_;
};

// Runs xdotool on the display; its standard output.
std::string xdotool(const XDisplay& x, const std::vector<std::string>& args) {
  ChildProcess run("/usr/bin/xdotool", args, {"DISPLAY=" + x.name()});
  if (!run.started()) fail("cannot start xdotool (tools/deps.sh xdotool installs it)");
  const std::optional<int> status = run.wait_exit(std::chrono::seconds(20));
  if (!status || *status != 0) fail("xdotool " + args.front() + " failed: " + run.err());
  return run.out();
}

// Whether the process has the device open.
bool has_open(pid_t pid, const std::string& device) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(fd.path(), link_error).string() == device) return true;
  }
  return false;
}

// The operator's way to the port in the main window: the settings dialog takes the emulator's terminal
// as the port, then "Open RS232".
void open_port_in_window(const XDisplay& x, ChildProcess& tool, const std::string& port) {
  std::string window = xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Ombrix OTA tool"});
  window = window.substr(0, window.find('\n'));
  // Client coordinates: the band's panel (2, 0), its port group (13, 6), the buttons' centres inside.
  xdotool(x, {"mousemove", "--window", window, "51", "48", "click", "1"});  // "rs232 config"
  std::string dialog = xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Port settings"});
  dialog = dialog.substr(0, dialog.find('\n'));
  xdotool(x, {"windowfocus", "--sync", dialog});
  // Keys go where the focus is: the dialog's port text, its first field.
  xdotool(x, {"key", "ctrl+a"});
  xdotool(x, {"type", port});
  xdotool(x, {"key", "Return"});
  xdotool(x, {"mousemove", "--window", window, "105", "48", "click", "1"});  // "Open RS232"
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!has_open(tool.pid(), port)) {
    if (tool.exited() || Clock::now() > until) fail("the window did not open the port " + port + ":\n" + tool.err());
    tool.read_for(std::chrono::milliseconds(20));
  }
}

enum class KeyMode { Console, Windows };

struct KeyFigures {
  double cpu_percent = 0;
  double reports_per_s = 0;
};

// The tool taking a key report every `every_ms` for `seconds` with its port open: in console mode
// (-cmd none), or with both windows on the X display, the port opened as an operator opens it.
KeyFigures measure_keys(const std::string& tool_exe, const std::string& emulator_exe, KeyMode mode, int every_ms,
                        int seconds, const XDisplay* x) {
  const auto emulator_started = Clock::now();
  ChildProcess emulator(emulator_exe, {"--key-every", std::to_string(every_ms), "--stats"});
  const std::string port = start_emulator(emulator, emulator_exe);
  std::vector<std::string> args = {"-gui", mode == KeyMode::Console ? "off" : "on", "-com", port, "-cmd", "none"};
  std::vector<std::string> env;
  if (mode == KeyMode::Windows) env = {"QT_QPA_PLATFORM", "DISPLAY=" + x->name()};
  ChildProcess tool(tool_exe, args, env);
  check_started(tool, tool_exe);
  if (!tool.wait_for_output("MainForm created!\n", std::chrono::seconds(30))) fail("the key-report run did not start");
  if (mode == KeyMode::Windows) open_port_in_window(*x, tool, port);
  read_during(tool, std::chrono::seconds(2));  // past start-up, the memos full to their limit
  const std::optional<CpuTimes> from = read_cpu_times(tool.pid());
  const auto begun = Clock::now();
  read_during(tool, std::chrono::seconds(seconds));
  const std::optional<CpuTimes> to = read_cpu_times(tool.pid());
  const double wall = Seconds(Clock::now() - begun).count();
  if (!from || !to) fail("the key-report run ended early:\n" + tool.err());
  tool.signal(SIGTERM);
  wait_exit(tool, "the key-report run");
  emulator.signal(SIGTERM);
  wait_exit(emulator, "the emulator");
  KeyFigures f;
  f.cpu_percent = 100.0 * (to->total() - from->total()) / wall;
  // The emulator's count covers its whole run: a rate over that run, not this window's count.
  const double reports = static_cast<double>(stat_value(emulator.out(), "tx_bytes")) / 5.0;
  f.reports_per_s = reports / Seconds(Clock::now() - emulator_started).count();
  return f;
}

// Runs `measure(exe)` for A then B, `rounds` times, and prints each one's median, least and greatest
// of the figures it gives, and the ratios A / B of the medians.
void compare_rounds(const std::string& title, const std::string& a_exe, const std::string& b_exe, int rounds,
                    const std::vector<std::string>& names,
                    const std::function<std::vector<double>(const std::string&)>& measure) {
  std::printf("%s: %d round(s), A then B in each round; load average (1 min) %.2f\n", title.c_str(), rounds,
              load_average());
  std::fflush(stdout);
  const std::string exes[2] = {a_exe, b_exe};
  std::vector<std::vector<double>> values[2];
  for (auto& v : values) v.resize(names.size());
  for (int round = 1; round <= rounds; ++round) {
    std::printf("  round %d:", round);
    for (int which = 0; which < 2; ++which) {
      const std::vector<double> got = measure(exes[which]);
      std::printf(" %c", "AB"[which]);
      for (std::size_t i = 0; i < got.size(); ++i) {
        values[which][i].push_back(got[i]);
        std::printf(" %.2f", got[i]);
      }
      std::printf(";");
      std::fflush(stdout);
    }
    std::printf(" load %.2f\n", load_average());
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Spread a = spread(values[0][i]), b = spread(values[1][i]);
    std::printf("  %-32s A median %8.2f (%.2f-%.2f)  B median %8.2f (%.2f-%.2f)  A / B %.2f\n", names[i].c_str(),
                a.median, a.least, a.most, b.median, b.least, b.most, b.median != 0 ? a.median / b.median : 0.0);
  }
  std::fflush(stdout);
}

void compare_keys(const std::string& a_exe, const std::string& b_exe, const std::string& emulator_exe, int rounds,
                  int seconds) {
  std::printf("key reports side by side\n  A = %s\n  B = %s\n", a_exe.c_str(), b_exe.c_str());
  compare_rounds("console mode, a key report every 2 ms", a_exe, b_exe, rounds,
                 {"CPU % of one core", "reports a second"}, [&](const std::string& exe) {
                   const KeyFigures f = measure_keys(exe, emulator_exe, KeyMode::Console, 2, seconds, nullptr);
                   return std::vector<double>{f.cpu_percent, f.reports_per_s};
                 });
  std::printf("  goal: console CPU A / B <= 0.40\n");
  const XDisplay x;
  compare_rounds("both windows under Xvfb " + x.name() + ", a key report every 5 ms", a_exe, b_exe, rounds,
                 {"CPU % of one core", "reports a second"}, [&](const std::string& exe) {
                   const KeyFigures f = measure_keys(exe, emulator_exe, KeyMode::Windows, 5, seconds, &x);
                   return std::vector<double>{f.cpu_percent, f.reports_per_s};
                 });
  std::printf("  goal: windows CPU A / B <= 0.33\n");
}

void compare_transfer(const std::string& a_exe, const std::string& b_exe, const std::string& emulator_exe, int rounds) {
  std::printf("download side by side\n  A = %s\n  B = %s\n", a_exe.c_str(), b_exe.c_str());
  compare_rounds(
      "131,072 bytes at 115200 baud", a_exe, b_exe, rounds,
      {"ratio to the line-rate bound", "ticks per block", "blocks over four ticks", "CPU s"},
      [&](const std::string& exe) {
        const TransferFigures f = run_transfer(exe, emulator_exe, false);
        return std::vector<double>{f.ratio(), f.ticks_per_block(), static_cast<double>(f.over_four), f.usage.cpu()};
      });
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool_exe, emulator_exe;
#ifdef OMBRIX_EXE
  tool_exe = OMBRIX_EXE;
#endif
#ifdef DONGLE_EMULATOR_EXE
  emulator_exe = DONGLE_EMULATOR_EXE;
#endif
  int idle_seconds = 30;
  bool show_slow_blocks = false;
  int key_seconds = 60;
  int key_every_ms = 2;
  bool key_debug = false;
  bool keys_only = false;
  std::string compare_exe;
  std::string compare_keys_exe;
  std::string compare_transfer_exe;
  int rounds = 5;
  bool idle_seconds_given = false;
  bool key_seconds_given = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) {
      idle_seconds = std::atoi(argv[++i]);
      idle_seconds_given = true;
    } else if (std::strcmp(argv[i], "--show-slow-blocks") == 0) {
      show_slow_blocks = true;
    } else if (std::strcmp(argv[i], "--key-seconds") == 0 && i + 1 < argc) {
      key_seconds = std::atoi(argv[++i]);
      key_seconds_given = true;
    } else if (std::strcmp(argv[i], "--key-every") == 0 && i + 1 < argc) {
      key_every_ms = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--key-debug") == 0) {
      key_debug = true;
    } else if (std::strcmp(argv[i], "--keys-only") == 0) {
      keys_only = true;
    } else if (std::strcmp(argv[i], "--compare-idle") == 0 && i + 1 < argc) {
      compare_exe = argv[++i];
    } else if (std::strcmp(argv[i], "--compare-keys") == 0 && i + 1 < argc) {
      compare_keys_exe = argv[++i];
    } else if (std::strcmp(argv[i], "--compare-transfer") == 0 && i + 1 < argc) {
      compare_transfer_exe = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  if (positional.size() == 2) {
    tool_exe = positional[0];
    emulator_exe = positional[1];
  } else if (!positional.empty() || tool_exe.empty() || emulator_exe.empty()) {
    fail(
        "usage: transfer_bench [OMBRIX_EXE DONGLE_EMULATOR_EXE] [--idle-seconds N] [--show-slow-blocks] "
        "[--key-seconds N] [--key-every MS] [--key-debug] [--keys-only]\n"
        "       transfer_bench [OMBRIX_EXE DONGLE_EMULATOR_EXE] [--compare-idle OTHER_OMBRIX_EXE] "
        "[--compare-keys OTHER_OMBRIX_EXE] [--compare-transfer OTHER_OMBRIX_EXE] [--rounds N] [--idle-seconds N] "
        "[--key-seconds N]");
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!compare_exe.empty() || !compare_keys_exe.empty() || !compare_transfer_exe.empty()) {
    if (!compare_transfer_exe.empty()) compare_transfer(tool_exe, compare_transfer_exe, emulator_exe, rounds);
    if (!compare_exe.empty()) {
      compare_idle(tool_exe, compare_exe, emulator_exe, rounds, std::max(1, idle_seconds_given ? idle_seconds : 10));
    }
    if (!compare_keys_exe.empty()) {
      compare_keys(tool_exe, compare_keys_exe, emulator_exe, rounds, std::max(1, key_seconds_given ? key_seconds : 10));
    }
    return 0;
  }
  if (keys_only) {
    key_report_run(tool_exe, emulator_exe, std::max(1, key_seconds), key_every_ms, key_debug);
    return 0;
  }

  const TransferFigures transfer = run_transfer(tool_exe, emulator_exe, show_slow_blocks);
  print_transfer(transfer);

  // ---- idle ----
  if (idle_seconds > 0) {
    for (const IdleMode mode : {IdleMode::Console, IdleMode::Windows}) {
      print_idle(mode, measure_idle(tool_exe, emulator_exe, mode, idle_seconds));
    }
  }

  if (key_seconds > 0) key_report_run(tool_exe, emulator_exe, key_seconds, key_every_ms, key_debug);
  return 0;
}
