#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/firmware_image.h"
#include "core/packet_sender.h"
#include "core/reply_record.h"
#include "core/tool_log.h"
#include "core/vendor_ids.h"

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

// The four procedures with the dongle, one step per tick.
//
// Two threads meet here, each way through one record. The main thread writes the start record
// (start, port_closed, set_vendor_index), which the tick takes whole at the beginning of each tick;
// the receive path writes the reply record, which the tick reads whole. Everything the machine
// produces (log lines, progress, packets, its end) leaves through the link's event queue. The rest
// is the tick's own: state_proce and the observers run on the tick thread only (one tick at a time),
// or while no tick runs.
class LinkStateMachine {
 public:
  LinkStateMachine(PacketSender& sender, const ReplyRecord& reply, ToolLog& log)
      : sender_(sender), reply_(reply), log_(log) {}

  void set_timeout_base(int ticks) { timeout_base_ = ticks; }  // before the tick starts

  // Main thread. Writes a start state (201-204, 301); a download is handed the image it sends
  // (without one it ends with "file can't open"). A start is never lost: the next tick applies it
  // before anything else and runs its row, whatever the machine was doing; a state the tick computes
  // meanwhile cannot overwrite it. A second start before that tick replaces the first. A procedure
  // replaced before it came to rest is named in a line before the new begin line ("Update stopped,
  // replaced by Get Version").
  void start(LinkState state, std::shared_ptr<const FirmwareImage> image = nullptr);
  // Main thread. The port closed under the machine (the operator's close, the device gone, new
  // settings). A procedure that still needs the port, a start not yet applied included, ends at the
  // next tick: that tick logs `line` and moves to the error state, whose "Error!!" follows at the
  // tick after. A procedure that has all its answers (only its end lines are left) finishes as
  // usual. With nothing running, `line` is logged only when `log_when_idle` is set. A start written
  // after this call replaces it. Packets sent before the tick heard of the close are not written.
  void port_closed(std::string line, bool log_when_idle);
  // Main thread: how many closed ports the machine has been told of, and how many starts were written
  // (the number of the last start, which the Finished event of its procedure carries).
  uint64_t port_closes() const { return port_closes_; }
  uint64_t starts() const { return starts_; }
  // Main thread. The vendor that the selector names (kVendors' index), kNoVendor while it names
  // none. Read at every vendor-ID send; with none, nothing is sent and the procedure ends in error.
  void set_vendor_index(int item_index);
  // Called on the main thread after each start or closed port is written (outside the lock), so a
  // tick source that rests can be woken. Set before the tick starts.
  void set_request_listener(std::function<void()> listener) { request_listener_ = std::move(listener); }

  // One tick. Each row that brings the machine to rest in 101 posts its end (LinkEvent Finished).
  void state_proce();
  // Nothing can happen at the next tick: idle or finished, and nothing written by the main thread
  // waits to be taken.
  bool resting() const;

  // Observers (tick thread, or while no tick runs).
  int link_state() const { return link_state_; }
  bool finished() const;  // in 101, and no start waiting
  // The last procedure ended through "Error!!" or "file can't open"; cleared by each start row.
  bool ended_in_error() const { return ended_in_error_; }
  int wait_ticks() const { return wait_ticks_; }
  bool wait_active() const { return wait_active_; }
  int retry_count() const { return retry_count_; }
  int result_value() const { return result_value_; }
  int ota_done_blocks() const { return ota_done_blocks_; }
  int poll_delay() const { return poll_delay_; }
  int block_index() const { return block_index_; }

 private:
  // What the main thread writes for the tick. The one-shot part (a start, a closed port) is taken
  // by the next tick; the vendor and the count of closes stay as written.
  struct StartRecord {
    bool start_pending = false;
    LinkState start_state = ST_IDLE;
    std::shared_ptr<const FirmwareImage> start_image;
    bool port_closed = false;
    bool log_when_idle = false;
    std::string port_line;
    int vendor_index = 0;  // the selector shows Cisco at start-up
    uint64_t port_closes = 0;
    uint64_t starts = 0;  // starts written so far: the number of the last one
  };
  StartRecord take_start_record();
  // Applies a closed port; true when it ended the running procedure (the tick does nothing more).
  bool apply_port_closed(const StartRecord& record);
  void run_row(const Reply& reply);
  void run_begin();
  void run_download(const Reply& reply);
  void run_ota(const Reply& reply);
  void run_version(const Reply& reply);
  void run_vendor_id(const Reply& reply);
  void run_end();

  void send(int type, const uint8_t* data, int len, int p1, int p2, LinkState next);
  void accept();
  void time_out(int multiple, std::string_view text, LinkState back);
  void begin(const char* line, LinkState next);
  void rest(bool error);
  void end_in_error(const char* line);

  PacketSender& sender_;
  const ReplyRecord& reply_;
  ToolLog& log_;
  std::function<void()> request_listener_;

  mutable std::mutex record_mutex_;
  StartRecord record_;        // guarded by record_mutex_
  uint64_t port_closes_ = 0;  // the main thread's counts, as record_ holds them
  uint64_t starts_ = 0;

  // The tick's own.
  int timeout_base_ = 200;
  int link_state_ = ST_IDLE;
  bool ended_in_error_ = false;
  int wait_ticks_ = 0;
  bool wait_active_ = false;
  int retry_count_ = 0;
  int result_value_ = 0;
  int ota_done_blocks_ = 0;
  int poll_delay_ = 0;
  int vendor_index_ = 0;           // as the last tick took it
  uint64_t port_closes_seen_ = 0;  // as the last tick took it
  uint64_t start_number_ = 0;      // of the start applied last
  LinkState procedure_ = ST_IDLE;  // the start state applied last
  // The image the next download start sends; the running download's image and its cursor.
  std::shared_ptr<const FirmwareImage> start_image_;
  std::shared_ptr<const FirmwareImage> image_;
  int block_index_ = 0;
  const uint8_t* block_ptr_ = nullptr;
};
