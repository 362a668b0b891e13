#include "link_state_machine.h"

#include <optional>
#include <utility>

#include "packet.h"
#include "text_convert.h"

namespace {

constexpr int kMaxRetries = 10;
constexpr int kPollPauseTicks = 5;

bool reply_is(const Reply& reply, int type) {
  return reply.reply_ready && reply.reply_status == 0 && reply.reply_type == type;
}

// States whose next steps still talk to the dongle. The done rows (7, 24, 43, 53) have every answer
// they need and only log; 99, 100, 101 and 301 send nothing either.
bool needs_port(int state) {
  switch (state) {
    case ST_UPD_SEND_START:
    case ST_UPD_WAIT_START:
    case ST_UPD_SEND_BLOCK:
    case ST_UPD_WAIT_BLOCK:
    case ST_UPD_SEND_VALIDATE:
    case ST_UPD_WAIT_VALIDATE:
    case ST_OTA_SEND_START:
    case ST_OTA_WAIT_START:
    case ST_OTA_POLL_DELAY:
    case ST_OTA_WAIT_PROGRESS:
    case ST_VER_SEND:
    case ST_VER_WAIT:
    case ST_VID_SEND:
    case ST_VID_WAIT:
    case ST_BEGIN_UPDATE:
    case ST_BEGIN_OTA:
    case ST_BEGIN_VERSION:
    case ST_BEGIN_VENDOR_ID:
      return true;
    default:
      return false;
  }
}

}  // namespace

void LinkStateMachine::start(int state) {
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    requests_.start_pending = true;
    requests_.start_state = state;
    requests_.port_closed = false;
    requests_.port_line.clear();
  }
  if (request_listener_) request_listener_();
}

void LinkStateMachine::port_closed(std::string line, bool log_when_idle) {
  {
    std::lock_guard<std::mutex> fence(send_fence_);  // a send in progress goes out first
    std::lock_guard<std::mutex> lock(request_mutex_);
    ++port_closes_;
    requests_.port_closed = true;
    requests_.log_when_idle = log_when_idle;
    requests_.port_line = std::move(line);
  }
  if (request_listener_) request_listener_();
}

bool LinkStateMachine::finished() const {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (requests_.start_pending || requests_.port_closed) return false;
  return link_state_.load() == ST_FINISHED;
}

bool LinkStateMachine::resting() const {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (requests_.start_pending || requests_.port_closed) return false;
  const int state = link_state_.load();
  return state == ST_IDLE || state == ST_FINISHED;
}

bool LinkStateMachine::download_running() const {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (requests_.start_pending) return requests_.start_state == ST_BEGIN_UPDATE;
  const int state = link_state_.load();
  return state == ST_BEGIN_UPDATE || (state >= ST_UPD_SEND_START && state <= ST_UPD_DONE);
}

LinkStateMachine::Requests LinkStateMachine::take_requests() {
  std::lock_guard<std::mutex> lock(request_mutex_);
  port_closes_seen_ = port_closes_;
  if (requests_.start_pending) link_state_.store(requests_.start_state);
  return std::exchange(requests_, Requests{});
}

bool LinkStateMachine::apply_port_closed(const Requests& requests) {
  if (!requests.port_closed) return false;
  if (!needs_port(link_state_.load())) {
    if (requests.log_when_idle) log_.log(requests.port_line);
    return false;
  }
  // The wait is dropped: nothing the dongle sent before the close counts any more.
  wait_active_ = false;
  log_.log(requests.port_line);
  link_state_.store(ST_ERROR);
  return true;
}

void LinkStateMachine::state_proce() {
  if (apply_port_closed(take_requests())) return;
  if (wait_active_) ++wait_ticks_;
  run_row(link_state_.load(), reply_.read());
}

void LinkStateMachine::send(int type, const uint8_t* data, int len, int p1, int p2, int next) {
  {
    // A port closed since this tick took its requests may be open again already, on other settings
    // or another device: this procedure's request must not reach it. A close waits for a send in
    // progress, so each request goes out before the close is told, or not at all; the next tick
    // ends the procedure.
    std::lock_guard<std::mutex> fence(send_fence_);
    if (port_closes_ == port_closes_seen_) {
      sender_.send_pkt(type, data, len, static_cast<uint32_t>(p1), static_cast<uint32_t>(p2));
    }
  }
  link_state_.store(next);
  wait_ticks_ = 0;
  wait_active_ = true;
}

void LinkStateMachine::accept() {
  wait_active_ = false;
  retry_count_ = 0;
}

void LinkStateMachine::time_out(int multiple, std::string_view text, int back) {
  if (wait_ticks_ <= multiple * timeout_base_) return;
  log_.log(std::string(text));
  retry_count_ += 1;
  // wait_active stays set: the send in the state returned to restarts the count.
  link_state_.store(retry_count_ >= kMaxRetries ? ST_ERROR : back);
}

void LinkStateMachine::begin(const char* line, int next) {
  retry_count_ = 0;
  ended_in_error_.store(false);
  image_.reset();
  block_ptr_ = nullptr;
  log_.log(line);
  link_state_.store(next);
}

void LinkStateMachine::end_in_error(const char* line) {
  log_.log(line);
  ended_in_error_.store(true);
  link_state_.store(ST_FINISHED);
}

void LinkStateMachine::send_block() {
  const int len = block_index_ < image_->block_count - 1 ? image_->block_size : image_->last_block_len;
  send(PKT_Update_Block_Request, block_ptr_, len, block_index_, 0, ST_UPD_WAIT_BLOCK);
}

void LinkStateMachine::run_row(int state, const Reply& reply) {
  switch (state) {
    case ST_UPD_SEND_START:
      // One image for the whole download, start retries included: a file loaded meanwhile never
      // changes the block plan, the bytes or the CRC under a running transfer.
      if (!image_) image_ = firmware_.image();
      if (!image_) {
        end_in_error("file can't open");
        return;
      }
      send(PKT_Start_Update_Request, nullptr, 0, image_->block_count, image_->block_size, ST_UPD_WAIT_START);
      block_ptr_ = image_->bin_buf.data();
      block_index_ = 0;
      log_.reset_progress();
      return;

    case ST_UPD_WAIT_START:
      if (reply_is(reply, PKT_Start_Update_Confirm)) {
        accept();
        link_state_.store(ST_UPD_SEND_BLOCK);
      } else {
        time_out(20, "PKT_Start_Update_Request  timeout, retry...", ST_UPD_SEND_START);
      }
      return;

    case ST_UPD_SEND_BLOCK:
      if (!image_ || !block_ptr_) {
        end_in_error("file can't open");
        return;
      }
      send_block();
      return;

    case ST_UPD_WAIT_BLOCK:
      // The block index the confirm echoes is not compared: the confirm counts for the block sent.
      if (reply_is(reply, PKT_Update_Block_Confirm)) {
        block_index_ += 1;
        if (block_index_ < image_->block_count) {
          block_ptr_ += image_->block_size;
          // Not an accept: block time-outs count together over the whole transfer.
          wait_active_ = false;
          log_.show_progress(block_index_ * 99 / image_->block_count);
          if (log_.settings().debug_mode) log_.log("block now: " + IntToStr(block_index_));
          link_state_.store(ST_UPD_SEND_BLOCK);
        } else {
          accept();
          log_.log("Update complete,wait check...");
          link_state_.store(ST_UPD_SEND_VALIDATE);
        }
      } else if (wait_ticks_ > timeout_base_) {  // the line is built only when it is logged
        time_out(1, "PKT_Update_Block_Request" + IntToStr(block_index_) + "  timeout, retry...", ST_UPD_SEND_BLOCK);
      }
      return;

    case ST_UPD_SEND_VALIDATE:
      if (!image_) {
        end_in_error("file can't open");
        return;
      }
      send(PKT_Update_Validation_Request, nullptr, 0, image_->bin_crc, 0, ST_UPD_WAIT_VALIDATE);
      return;

    case ST_UPD_WAIT_VALIDATE:
      if (reply_is(reply, PKT_Update_Validation_Confirm)) {
        accept();
        link_state_.store(ST_UPD_DONE);
      } else {
        time_out(1, "PKT_Update_Validation_Request  timeout, retry...", ST_UPD_SEND_VALIDATE);
      }
      return;

    case ST_UPD_DONE:
      log_.final_progress();
      log_.log("Update done");
      link_state_.store(ST_FINISHED);
      return;

    case ST_OTA_SEND_START:
      send(PKT_Start_OTA_Request, nullptr, 0, 0, 0, ST_OTA_WAIT_START);
      log_.reset_progress();
      return;

    case ST_OTA_WAIT_START:
      if (reply.reply_ready && reply.reply_type == PKT_Start_OTA_Confirm && reply.reply_status == 2) {
        accept();
        log_.log("No RC Device Connected!");
        link_state_.store(ST_ERROR);
      } else if (reply.reply_ready && reply.reply_type == PKT_Start_OTA_Confirm && reply.reply_status == 0) {
        accept();
        result_value_ = reply.reply_value;
        if (result_value_ != 0) {
          poll_delay_ = 0;
          link_state_.store(ST_OTA_POLL_DELAY);
        } else {
          log_.log("block cnt error!");
          link_state_.store(ST_ERROR);
        }
      } else {
        time_out(5, "PKT_Start_OTA_Request  timeout, retry...", ST_OTA_SEND_START);
      }
      return;

    case ST_OTA_POLL_DELAY:
      if (poll_delay_ < kPollPauseTicks) {
        poll_delay_ += 1;
      } else {
        send(PKT_OTA_Complete_Request, nullptr, 0, 0, 0, ST_OTA_WAIT_PROGRESS);
        poll_delay_ = 0;
      }
      return;

    case ST_OTA_WAIT_PROGRESS:
      if (reply.reply_ready && reply.reply_type == PKT_OTA_Complete_Indication && reply.reply_status == 3) {
        accept();
        log_.log("OTA error!");
        link_state_.store(ST_ERROR);
      } else if (reply.reply_ready && reply.reply_type == PKT_OTA_Complete_Indication && reply.reply_status == 0) {
        accept();
        ota_done_blocks_ = reply.reply_value;
        if (result_value_ != 0) log_.show_progress(ota_done_blocks_ * 99 / result_value_);
        link_state_.store(ota_done_blocks_ < result_value_ ? ST_OTA_POLL_DELAY : ST_OTA_DONE);
      } else {
        // A lost poll starts the whole over-the-air update again, not just the poll.
        time_out(5, "PKT_Start_OTA_Request  timeout, retry...", ST_OTA_SEND_START);
      }
      return;

    case ST_OTA_DONE:
      log_.final_progress();
      log_.log("OTA done!");
      link_state_.store(ST_DONE);
      return;

    case ST_VER_SEND:
      send(PKT_Get_Firmware_Revision_Request, nullptr, 0, 0, 0, ST_VER_WAIT);
      log_.reset_progress();
      return;

    case ST_VER_WAIT:
      if (reply_is(reply, PKT_Get_Firmware_Revision_Confirm)) {
        accept();
        result_value_ = reply.reply_value;
        link_state_.store(ST_VER_DONE);
      } else {
        time_out(1, "PKT_Get_Firmware_Revision_Request  timeout, retry...", ST_VER_SEND);
      }
      return;

    case ST_VER_DONE:
      log_.log("Version: " + IntToHex(result_value_, 2));
      link_state_.store(ST_DONE);
      return;

    case ST_VID_SEND: {
      // Read at every send, so a retry takes the selection of that moment. An ID the selector does not
      // show is never written: with no vendor named the write ends here.
      const std::optional<int> id = vendor_id_for_index(vendor_index_.load());
      if (!id) {
        wait_active_ = false;
        log_.log(kChooseVendorLine);
        link_state_.store(ST_ERROR);
        return;
      }
      result_value_ = *id;
      send(PKT_SET_VENDOR_ID_Request, nullptr, 0, result_value_, 0, ST_VID_WAIT);
      return;
    }

    case ST_VID_WAIT:
      if (reply_is(reply, PKT_SET_VENDOR_ID_Confirm)) {
        accept();
        result_value_ = reply.reply_value;
        link_state_.store(ST_VID_DONE);
      } else {
        time_out(1, "PKT_SET_VENDOR_ID_Request  timeout, retry...", ST_VID_SEND);
      }
      return;

    case ST_VID_DONE:
      log_.log("Set ID done : " + IntToHex(result_value_, 2));
      link_state_.store(ST_DONE);
      return;

    case ST_ERROR:
      end_in_error("Error!!");
      return;

    case ST_DONE:
      link_state_.store(ST_FINISHED);
      return;

    case ST_BEGIN_UPDATE:
      begin("Update begin...", ST_UPD_SEND_START);
      return;
    case ST_BEGIN_OTA:
      begin("OTA begin...", ST_OTA_SEND_START);
      return;
    case ST_BEGIN_VERSION:
      begin("Get Version begin...", ST_VER_SEND);
      return;
    case ST_BEGIN_VENDOR_ID:
      begin("Set Vendor ID ...", ST_VID_SEND);
      return;

    case ST_FILE_ERROR:
      end_in_error("file can't open");
      return;

    default:
      // ST_IDLE, ST_FINISHED and numbers without a row: nothing beyond the count of wait_ticks.
      return;
  }
}
