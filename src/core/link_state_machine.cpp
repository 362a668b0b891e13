#include "core/link_state_machine.h"

#include <optional>
#include <utility>

#include "core/packet.h"
#include "core/text_convert.h"

namespace {

constexpr int kMaxRetries = 10;
constexpr int kPollPauseTicks = 5;

bool reply_is(const Reply& reply, int type) {
  return reply.reply_ready && reply.reply_status == 0 && reply.reply_type == type;
}

bool reply_with_status(const Reply& reply, int type, int status) {
  return reply.reply_ready && reply.reply_type == type && reply.reply_status == status;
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

// How the log names a procedure, by its start state, as its begin line does.
const char* procedure_name(int start_state) {
  switch (start_state) {
    case ST_BEGIN_OTA:
      return "OTA";
    case ST_BEGIN_VERSION:
      return "Get Version";
    case ST_BEGIN_VENDOR_ID:
      return "Set Vendor ID";
    default:
      return "Update";
  }
}

// Logged when a start replaces a procedure that has not come to rest, before the new begin line.
std::string replaced_procedure_line(int stopped_start, int new_start) {
  const std::string stopped = procedure_name(stopped_start);
  if (stopped_start == new_start) return stopped + " stopped, started again";
  return stopped + " stopped, replaced by " + procedure_name(new_start);
}

}  // namespace

// ---- the main thread's side ----

void LinkStateMachine::start(LinkState state, std::shared_ptr<const FirmwareImage> image) {
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    record_.starts = ++starts_;
    record_.start_pending = true;
    record_.start_state = state;
    record_.start_image = std::move(image);
    record_.port_closed = false;
    record_.port_line.clear();
  }
  if (request_listener_) request_listener_();
}

void LinkStateMachine::port_closed(std::string line, bool log_when_idle) {
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    record_.port_closes = ++port_closes_;
    record_.port_closed = true;
    record_.log_when_idle = log_when_idle;
    record_.port_line = std::move(line);
  }
  if (request_listener_) request_listener_();
}

void LinkStateMachine::set_vendor_index(int item_index) {
  std::lock_guard<std::mutex> lock(record_mutex_);
  record_.vendor_index = item_index;
}

// ---- the tick's side ----

bool LinkStateMachine::finished() const {
  std::lock_guard<std::mutex> lock(record_mutex_);
  return !record_.start_pending && !record_.port_closed && link_state_ == ST_FINISHED;
}

bool LinkStateMachine::resting() const {
  std::lock_guard<std::mutex> lock(record_mutex_);
  if (record_.start_pending || record_.port_closed) return false;
  return link_state_ == ST_IDLE || link_state_ == ST_FINISHED;
}

LinkStateMachine::StartRecord LinkStateMachine::take_start_record() {
  std::lock_guard<std::mutex> lock(record_mutex_);
  StartRecord taken = record_;
  record_.start_pending = false;
  record_.start_image.reset();
  record_.port_closed = false;
  record_.port_line.clear();
  return taken;
}

bool LinkStateMachine::apply_port_closed(const StartRecord& record) {
  if (!record.port_closed) return false;
  if (!needs_port(link_state_)) {
    if (record.log_when_idle) log_.log(record.port_line);
    return false;
  }
  // The wait is dropped: nothing the dongle sent before the close counts any more.
  wait_active_ = false;
  log_.log(record.port_line);
  link_state_ = ST_ERROR;
  return true;
}

void LinkStateMachine::state_proce() {
  StartRecord record = take_start_record();
  vendor_index_ = record.vendor_index;
  port_closes_seen_ = record.port_closes;
  if (record.start_pending) {
    // The operator must hear that the procedure before did not end: its dongle may hold half an image.
    const bool unfinished = link_state_ != ST_IDLE && link_state_ != ST_FINISHED && link_state_ != ST_DONE;
    if (unfinished && record.start_state >= ST_BEGIN_UPDATE) {
      log_.log(replaced_procedure_line(procedure_, record.start_state));
    }
    procedure_ = record.start_state;
    link_state_ = record.start_state;
    start_image_ = std::move(record.start_image);
    start_number_ = record.starts;
  }
  if (apply_port_closed(record)) return;
  if (wait_active_) ++wait_ticks_;
  run_row(reply_.read());
}

void LinkStateMachine::send(int type, const uint8_t* data, int len, int p1, int p2, LinkState next) {
  // Stamped with the closes this tick knows of: should the port have closed since, the main thread
  // drops the packet, and the next tick ends the procedure.
  sender_.send_pkt(type, data, len, static_cast<uint32_t>(p1), static_cast<uint32_t>(p2), port_closes_seen_);
  link_state_ = next;
  wait_ticks_ = 0;
  wait_active_ = true;
}

void LinkStateMachine::accept() {
  wait_active_ = false;
  retry_count_ = 0;
}

void LinkStateMachine::time_out(int multiple, std::string_view text, LinkState back) {
  if (wait_ticks_ <= multiple * timeout_base_) return;
  log_.log(std::string(text));
  retry_count_ += 1;
  // wait_active stays set: the send in the state returned to restarts the count.
  link_state_ = retry_count_ >= kMaxRetries ? ST_ERROR : back;
}

void LinkStateMachine::begin(const char* line, LinkState next) {
  retry_count_ = 0;
  ended_in_error_ = false;
  image_.reset();
  block_ptr_ = nullptr;
  log_.log(line);
  link_state_ = next;
}

void LinkStateMachine::rest(bool error) {
  ended_in_error_ = error;
  link_state_ = ST_FINISHED;
  log_.finished(error, start_number_);
}

void LinkStateMachine::end_in_error(const char* line) {
  log_.log(line);
  rest(/*error=*/true);
}

void LinkStateMachine::run_row(const Reply& reply) {
  if (link_state_ >= ST_UPD_SEND_START && link_state_ <= ST_UPD_DONE) {
    run_download(reply);
  } else if (link_state_ >= ST_OTA_SEND_START && link_state_ <= ST_OTA_DONE) {
    run_ota(reply);
  } else if (link_state_ >= ST_VER_SEND && link_state_ <= ST_VER_DONE) {
    run_version(reply);
  } else if (link_state_ >= ST_VID_SEND && link_state_ <= ST_VID_DONE) {
    run_vendor_id(reply);
  } else if (link_state_ >= ST_BEGIN_UPDATE) {
    run_begin();
  } else {
    run_end();
  }
  // A number without a row (8, 42, 52, 150 ...) does nothing beyond the count of wait_ticks.
}

void LinkStateMachine::run_begin() {
  switch (link_state_) {
    case ST_BEGIN_UPDATE:
      begin("Update begin...", ST_UPD_SEND_START);
      // One image for the whole download, start retries included: a file loaded meanwhile never
      // changes the block plan, the bytes or the CRC under a running transfer.
      image_ = std::move(start_image_);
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
      return;
  }
}

void LinkStateMachine::run_download(const Reply& reply) {
  switch (link_state_) {
    case ST_UPD_SEND_START:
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
        link_state_ = ST_UPD_SEND_BLOCK;
      } else {
        time_out(20, "PKT_Start_Update_Request  timeout, retry...", ST_UPD_SEND_START);
      }
      return;

    case ST_UPD_SEND_BLOCK: {
      if (!image_ || !block_ptr_) {
        end_in_error("file can't open");
        return;
      }
      const int len = block_index_ < image_->block_count - 1 ? image_->block_size : image_->last_block_len;
      send(PKT_Update_Block_Request, block_ptr_, len, block_index_, 0, ST_UPD_WAIT_BLOCK);
      return;
    }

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
          link_state_ = ST_UPD_SEND_BLOCK;
        } else {
          accept();
          log_.log("Update complete,wait check...");
          link_state_ = ST_UPD_SEND_VALIDATE;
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
        link_state_ = ST_UPD_DONE;
      } else {
        time_out(1, "PKT_Update_Validation_Request  timeout, retry...", ST_UPD_SEND_VALIDATE);
      }
      return;

    case ST_UPD_DONE:
      log_.final_progress();
      log_.log("Update done");
      rest(/*error=*/false);
      return;

    default:
      return;
  }
}

void LinkStateMachine::run_ota(const Reply& reply) {
  switch (link_state_) {
    case ST_OTA_SEND_START:
      send(PKT_Start_OTA_Request, nullptr, 0, 0, 0, ST_OTA_WAIT_START);
      log_.reset_progress();
      return;

    case ST_OTA_WAIT_START:
      if (reply_with_status(reply, PKT_Start_OTA_Confirm, 2)) {
        accept();
        log_.log("No RC Device Connected!");
        link_state_ = ST_ERROR;
      } else if (reply_with_status(reply, PKT_Start_OTA_Confirm, 0)) {
        accept();
        result_value_ = reply.reply_value;
        if (result_value_ != 0) {
          poll_delay_ = 0;
          link_state_ = ST_OTA_POLL_DELAY;
        } else {
          log_.log("block cnt error!");
          link_state_ = ST_ERROR;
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
      if (reply_with_status(reply, PKT_OTA_Complete_Indication, 3)) {
        accept();
        log_.log("OTA error!");
        link_state_ = ST_ERROR;
      } else if (reply_with_status(reply, PKT_OTA_Complete_Indication, 0)) {
        accept();
        ota_done_blocks_ = reply.reply_value;
        if (result_value_ != 0) log_.show_progress(ota_done_blocks_ * 99 / result_value_);
        link_state_ = ota_done_blocks_ < result_value_ ? ST_OTA_POLL_DELAY : ST_OTA_DONE;
      } else {
        // A lost poll starts the whole over-the-air update again, not just the poll.
        time_out(5, "PKT_Start_OTA_Request  timeout, retry...", ST_OTA_SEND_START);
      }
      return;

    case ST_OTA_DONE:
      log_.final_progress();
      log_.log("OTA done!");
      link_state_ = ST_DONE;
      return;

    default:
      return;
  }
}

void LinkStateMachine::run_version(const Reply& reply) {
  switch (link_state_) {
    case ST_VER_SEND:
      send(PKT_Get_Firmware_Revision_Request, nullptr, 0, 0, 0, ST_VER_WAIT);
      log_.reset_progress();
      return;

    case ST_VER_WAIT:
      if (reply_is(reply, PKT_Get_Firmware_Revision_Confirm)) {
        accept();
        result_value_ = reply.reply_value;
        link_state_ = ST_VER_DONE;
      } else {
        time_out(1, "PKT_Get_Firmware_Revision_Request  timeout, retry...", ST_VER_SEND);
      }
      return;

    case ST_VER_DONE:
      log_.log("Version: " + IntToHex(result_value_, 2));
      link_state_ = ST_DONE;
      return;

    default:
      return;
  }
}

void LinkStateMachine::run_vendor_id(const Reply& reply) {
  switch (link_state_) {
    case ST_VID_SEND: {
      // Read at every send, so a retry takes the selection of that moment. An ID the selector does not
      // show is never written: with no vendor named the write ends here.
      const std::optional<int> id = vendor_id_for_index(vendor_index_);
      if (!id) {
        wait_active_ = false;
        log_.log(kChooseVendorLine);
        link_state_ = ST_ERROR;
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
        link_state_ = ST_VID_DONE;
      } else {
        time_out(1, "PKT_SET_VENDOR_ID_Request  timeout, retry...", ST_VID_SEND);
      }
      return;

    case ST_VID_DONE:
      log_.log("Set ID done : " + IntToHex(result_value_, 2));
      link_state_ = ST_DONE;
      return;

    default:
      return;
  }
}

void LinkStateMachine::run_end() {
  switch (link_state_) {
    case ST_ERROR:
      end_in_error("Error!!");
      return;
    case ST_DONE:
      rest(/*error=*/false);
      return;
    default:
      // ST_IDLE, ST_FINISHED: nothing.
      return;
  }
}
