// The engine's stop while its tick waits to write standard output, whose reader has stalled: the
// window's close stops the tick, and the stop must not wait for the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/run_settings.h"
#include "emulator_port.h"
#include "engine_rig.h"
#include "event_pump.h"
#include "filled_pipe.h"
#include "scratch_dir.h"
#include "test_child.h"

using namespace std::chrono_literals;

namespace {

// A pipe of one page, full but for `room` bytes, as the engine's standard output: the engine takes
// its standard output when it is made, and the test's own goes back to it right after.
class StalledStdout {
 public:
  explicit StalledStdout(size_t room) {
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    filler_ = fill_pipe(fds_[1], room);
  }
  ~StalledStdout() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }

  // Makes `make` with this pipe as standard output.
  template <typename Make>
  void as_stdout_of(Make make) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds_[1], STDOUT_FILENO);
    make();
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }

  bool full() const { return pipe_full(fds_[0]); }

  // What has come past the filler so far.
  std::string take() {
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) got_.append(buf, static_cast<size_t>(n));
    return got_.size() > filler_ ? got_.substr(filler_) : std::string();
  }

 private:
  int fds_[2] = {-1, -1};
  size_t filler_ = 0;
  std::string got_;
};

// A console download of three blocks whose standard output has room for all it writes before
// "Update done": once "\r process = 100\n" is in, the tick that wrote it waits to write "Update done".
TEST(StalledOutputEngineTest, StopTickDoesNotWaitForTheReader) {
  ScratchDir scratch("stalled_output");
  const std::string fw = scratch.file("fw.bin");
  {
    std::mt19937 rng(150);
    std::ofstream out(fw, std::ios::binary);
    for (int i = 0; i < 150; ++i) out.put(static_cast<char>(rng()));
  }
  TestChild emulator(DONGLE_EMULATOR_EXE, {});
  std::string port;
  ASSERT_NO_FATAL_FAILURE(read_emulator_port(emulator, port));
  const std::string before_done =
      "Update begin...\n\r process = 33\r process = 66Update complete,wait check...\n\r process = 100\n";
  StalledStdout stdout_pipe(before_done.size());
  RunSettings settings;
  settings.g_cmd_pkt = false;  // console mode: the tick writes its lines itself
  std::unique_ptr<EngineRig> rig;
  stdout_pipe.as_stdout_of([&] { rig = std::make_unique<EngineRig>(settings, EngineRig::Tick::RealTimer); });
  UpdateEngine& engine = rig->engine;
  engine.choose_port({port});
  ASSERT_EQ(engine.open_port(), std::nullopt);
  ASSERT_TRUE(engine.start_tick());
  engine.load_file(fw);
  engine.download();
  ASSERT_TRUE(pump_until([&] { return stdout_pipe.full(); }, 60s)) << stdout_pipe.take();

  // Should the stop wait for the reader after all, the reader comes after a while, so that the test
  // can end and say so.
  std::atomic<bool> stopped{false};
  std::atomic<bool> reader_needed{false};
  std::thread late_reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stopped && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    while (!stopped) {
      reader_needed = true;
      stdout_pipe.take();
      std::this_thread::sleep_for(5ms);
    }
  });
  engine.stop_tick();
  stopped = true;
  late_reader.join();
  EXPECT_FALSE(reader_needed) << "the stop waited for the reader of standard output";
  if (!reader_needed) {
    EXPECT_EQ(stdout_pipe.take(), before_done);
  }
}

}  // namespace
