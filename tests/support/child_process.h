#pragma once

// Runs a program as a child with its standard output and error captured, for tests that start the
// real executable. Reads never block the test forever: every wait has a deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "filled_pipe.h"

extern char** environ;

// How the child's standard streams start.
struct ChildStreams {
  // Standard error starts full: the child's first write to it waits until the test reads, which holds
  // the child at a known point. err() leaves out the filler.
  bool stall_stderr = false;
  // Standard output starts as a pipe of one page, full but for this many bytes: the child's writes
  // that fit in it go out whole, the next one waits. out() leaves out the filler.
  std::optional<std::size_t> stdout_room = std::nullopt;
  // Nothing reads the child's standard output or error until resume_reading() or the child's end: a
  // reader that has stalled (a logger that hangs, a terminal paused with Ctrl-S).
  bool unread = false;
  // Started with the stream closed, as `<&-`, `>&-` and `2>&-` leave it; the test then sees nothing of
  // a closed output.
  bool close_stdin = false;
  bool close_stdout = false;
  bool close_stderr = false;
};

class ChildProcess {
 public:
  // `env` entries "NAME=value" set a variable for the child, over the test's own environment; an
  // entry "NAME" alone removes it. The child starts as a shell would start it: no signal blocked,
  // SIGPIPE, SIGINT, SIGHUP and SIGTERM at their default actions (a test runner may ignore them, as a
  // job in the background of a script does, and ignored signals are inherited).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, ChildStreams streams = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    if (streams.stall_stderr) err_filler_left_ = fill_pipe(err[1]);
    if (streams.stdout_room) out_filler_left_ = fill_pipe(out[1], *streams.stdout_room);
    unread_ = streams.unread;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closing a descriptor that is not open counts as done.
    if (streams.close_stdout) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    if (streams.close_stderr) {
      posix_spawn_file_actions_addclose(&actions, 2);
    } else {
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    }
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    for (int end : {out[1], err[1]}) {
      if (end > 2) posix_spawn_file_actions_addclose(&actions, end);
    }
    if (streams.close_stdin) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGHUP, SIGTERM}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    for (const std::string& entry : env) {
      const std::string name = entry.substr(0, entry.find('='));
      std::erase_if(env_s, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
      if (entry.find('=') != std::string::npos) env_s.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (streams.close_stdout) close_output();
    if (streams.close_stderr) {
      close(err_fd_);
      err_fd_ = -1;
    }
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Collects output until `text` has appeared on standard output, the child ended, or the time ran out.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
      if (!pump(deadline)) return out_.find(text) != std::string::npos;
    }
    return true;
  }

  // Waits for the exit; the exit status, 128 + signal for a signal, or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      if (!pump(deadline)) break;
    }
    if (status_) {
      while (read_out() > 0) {
      }
      while (read_err() > 0) {
      }
    }
    return status_;
  }

  // Whether the child has ended, without waiting.
  bool exited() {
    reap();
    return status_.has_value();
  }

  // One read: waits up to `wait` (20 ms at most) for output and collects what has come, so that the
  // caller can do something between reads. False once the child ended and nothing more came.
  bool read_for(std::chrono::milliseconds wait) { return pump(std::chrono::steady_clock::now() + wait); }

  void signal(int sig) { kill(pid_, sig); }

  // Whether the child's standard output pipe holds all it can: the child's next write to it waits.
  bool output_full() const { return pipe_full(out_fd_); }

  // The test reads the child's output again (see ChildStreams::unread).
  void resume_reading() { unread_ = false; }

  // The reader of standard output goes away, as `| head` does: the child's later writes to it fail.
  void close_output() {
    if (out_fd_ < 0) return;
    close(out_fd_);
    out_fd_ = -1;
  }

  // Whether the child, once it ended, was killed by a signal rather than exiting by itself (both
  // give 128 + signal from wait_exit).
  bool killed_by_signal() const { return killed_; }

 private:
  static ssize_t read_some(int fd, std::string& into) {
    if (fd < 0) return -1;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<size_t>(n));
    return n;
  }

  // A read of `fd` into `into`, past the filler bytes that the test put there itself.
  static ssize_t read_past_filler(int fd, std::string& into, size_t& filler_left) {
    std::string got;
    const ssize_t n = read_some(fd, got);
    const size_t skip = std::min(filler_left, got.size());
    filler_left -= skip;
    into.append(got, skip);
    return n;
  }
  ssize_t read_out() { return read_past_filler(out_fd_, out_, out_filler_left_); }
  ssize_t read_err() { return read_past_filler(err_fd_, err_, err_filler_left_); }

  void reap() {
    if (status_ || pid_ <= 0) return;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      killed_ = WIFSIGNALED(st);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
  }

  // One round of reading or reaping; false once the deadline passed or nothing more can come.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    reap();
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // A negative descriptor is left out by poll.
    pollfd fds[2] = {{unread_ ? -1 : out_fd_, POLLIN, 0}, {unread_ ? -1 : err_fd_, POLLIN, 0}};
    int wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    if (poll(fds, 2, std::min(wait_ms, 20)) > 0) {
      bool any = false;
      if (fds[0].revents) any |= read_out() > 0;
      if (fds[1].revents) any |= read_err() > 0;
      if (!any && status_) return false;
    } else if (status_) {
      return false;
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  size_t out_filler_left_ = 0;
  size_t err_filler_left_ = 0;
  bool unread_ = false;
  std::optional<int> status_;
  bool killed_ = false;
};
