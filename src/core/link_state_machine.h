#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "firmware_image.h"
#include "packet_sender.h"
#include "reply_record.h"
#include "tool_log.h"
#include "vendor_ids.h"

enum LinkState : int {
  ST_IDLE = 0,
  ST_UPD_SEND_START = 1,
  ST_UPD_WAIT_START = 2,
  ST_UPD_SEND_BLOCK = 3,
  ST_UPD_WAIT_BLOCK = 4,
  ST_UPD_SEND_VALIDATE = 5,
  ST_UPD_WAIT_VALIDATE = 6,
  ST_UPD_DONE = 7,
  ST_OTA_SEND_START = 20,
  ST_OTA_WAIT_START = 21,
  ST_OTA_POLL_DELAY = 22,
  ST_OTA_WAIT_PROGRESS = 23,
  ST_OTA_DONE = 24,
  ST_VER_SEND = 40,
  ST_VER_WAIT = 41,
  ST_VER_DONE = 43,
  ST_VID_SEND = 50,
  ST_VID_WAIT = 51,
  ST_VID_DONE = 53,
  ST_ERROR = 99,
  ST_DONE = 100,
  ST_FINISHED = 101,
  ST_BEGIN_UPDATE = 201,
  ST_BEGIN_OTA = 202,
  ST_BEGIN_VERSION = 203,
  ST_BEGIN_VENDOR_ID = 204,
  ST_FILE_ERROR = 301,
};

// The four procedures with the dongle, one step per tick. state_proce runs on the tick thread only
// (one tick at a time); start, port_closed, set_vendor_index, link_state, finished and
// ended_in_error may be called from the main thread at any time.
class LinkStateMachine {
 public:
  LinkStateMachine(PacketSender& sender, const ReplyRecord& reply, const FirmwareStore& firmware, ToolLog& log)
      : sender_(sender), reply_(reply), firmware_(firmware), log_(log) {}

  void set_timeout_base(int ticks) { timeout_base_ = ticks; }  // before the tick starts

  // Writes a start state (201-204, 301). It is never lost: the next tick applies it before anything
  // else and runs its row, whatever the machine was doing; a state the tick computes meanwhile cannot
  // overwrite it. A second start before that tick replaces the first.
  void start(int state);
  // The port closed under the machine (the operator's close, the device gone, settings that cannot
  // be opened). A procedure that still needs the port, a start not yet applied included, ends at the
  // next tick: that tick logs `line` and moves to the error state, whose "Error!!" follows at the
  // tick after. A procedure that has all its answers (only its end lines are left) finishes as
  // usual. With nothing running, `line` is logged only when `log_when_idle` is set. A start written
  // after this call replaces it.
  void port_closed(std::string line, bool log_when_idle);
  // The vendor that the selector names (kVendors' index), kNoVendor while it names none. Read at
  // every vendor-ID send; with none, nothing is sent and the procedure ends in error.
  void set_vendor_index(int item_index) { vendor_index_.store(item_index); }
  // Called on the caller's thread after each start or closed port is written (outside the lock), so
  // a tick source that rests can be woken. Set before the tick starts.
  void set_request_listener(std::function<void()> listener) { request_listener_ = std::move(listener); }

  // One tick.
  void state_proce();

  int link_state() const { return link_state_.load(); }
  // The state has reached 101 and no start is waiting.
  bool finished() const;
  // Nothing can happen at the next tick: idle or finished, and nothing written by the main thread
  // waits to be taken. Tick thread.
  bool resting() const;
  // A download has been started and has not logged its end yet ("Update done" included): from the
  // start written for it until its last row, unless another start has replaced it. Any thread.
  bool download_running() const;
  // The last procedure ended through "Error!!" or "file can't open"; cleared by each start row.
  bool ended_in_error() const { return ended_in_error_.load(); }

  // Observers for tests (tick thread, or while no tick runs).
  int wait_ticks() const { return wait_ticks_; }
  bool wait_active() const { return wait_active_; }
  int retry_count() const { return retry_count_; }
  int result_value() const { return result_value_; }
  int ota_done_blocks() const { return ota_done_blocks_; }
  int poll_delay() const { return poll_delay_; }
  int block_index() const { return block_index_; }

 private:
  // What the main thread asked for since the last tick, taken whole.
  struct Requests {
    bool start_pending = false;
    int start_state = ST_IDLE;
    bool port_closed = false;
    bool log_when_idle = false;
    std::string port_line;
  };
  Requests take_requests();
  // Applies a closed port; true when it ended the running procedure (the tick does nothing more).
  bool apply_port_closed(const Requests& requests);
  void run_row(int state, const Reply& reply);
  void send(int type, const uint8_t* data, int len, int p1, int p2, int next);
  void accept();
  void time_out(int multiple, std::string_view text, int back);
  void begin(const char* line, int next);
  void end_in_error(const char* line);
  void send_block();

  PacketSender& sender_;
  const ReplyRecord& reply_;
  const FirmwareStore& firmware_;
  ToolLog& log_;

  int timeout_base_ = 200;
  std::atomic<int> link_state_{ST_IDLE};
  // Written by the main thread, taken whole by the tick, which writes link_state before it lets go of
  // the lock: whoever sees no pending start under the lock sees the started state or a later one.
  mutable std::mutex request_mutex_;
  Requests requests_;  // guarded by request_mutex_
  // Held by a send and by port_closed (before request_mutex_), so no request of a procedure goes out
  // once its port was told closed.
  std::mutex send_fence_;
  uint64_t port_closes_ = 0;       // closed ports told so far; written under both locks
  uint64_t port_closes_seen_ = 0;  // as the tick last took its requests; tick only
  std::function<void()> request_listener_;
  std::atomic<int> vendor_index_{0};  // the selector shows Cisco at start-up
  std::atomic<bool> ended_in_error_{false};

  int wait_ticks_ = 0;
  bool wait_active_ = false;
  int retry_count_ = 0;
  int result_value_ = 0;
  int ota_done_blocks_ = 0;
  int poll_delay_ = 0;

  // The download's image, taken when it starts, and its cursor.
  std::shared_ptr<const FirmwareImage> image_;
  int block_index_ = 0;
  const uint8_t* block_ptr_ = nullptr;
};
