#pragma once

// Runs a program as a child with its standard output and error captured, for tests that start the
// real executable. Reads never block the test forever: every wait has a deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

class ChildProcess {
 public:
  // `env` entries ("NAME=value") are added to the test's own environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }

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
      while (read_some(out_fd_, out_) > 0) {
      }
      while (read_some(err_fd_, err_) > 0) {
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

 private:
  static ssize_t read_some(int fd, std::string& into) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<size_t>(n));
    return n;
  }

  void reap() {
    if (status_ || pid_ <= 0) return;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  // One round of reading or reaping; false once the deadline passed or nothing more can come.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    reap();
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    if (poll(fds, 2, std::min(wait_ms, 20)) > 0) {
      bool any = false;
      if (fds[0].revents) any |= read_some(out_fd_, out_) > 0;
      if (fds[1].revents) any |= read_some(err_fd_, err_) > 0;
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
  std::optional<int> status_;
};
