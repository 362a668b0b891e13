#include "core/receive_path.h"

#include "core/packet.h"
#include "core/remote_keys.h"

namespace {

// " 0x" and two upper-case digits, as IntToHex(b, 2) gives them, without a temporary string.
void append_hex_byte(std::string& text, uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text += " 0x";
  text += kDigits[b >> 4];
  text += kDigits[b & 0x0F];
}

}  // namespace

void ReceivePath::on_bytes(const uint8_t* data, int count) {
  for (int i = 0; i < count; ++i) frame_byte(data[i]);
}

void ReceivePath::frame_byte(uint8_t b) {
  if (settings_.debug_mode) {
    if (rx_state_ == 0) rx_dump_.clear();
    append_hex_byte(rx_dump_, b);
    // The dump of a packet goes out just before the packet is decoded.
    if (rx_state_ == 1 && rx_count_ + 1 > rx_len_) log_.view_line(rx_dump_);
  }
  switch (rx_state_) {
    case 0:
      rx_len_ = b;
      rx_buf_[0] = b;
      rx_count_ = 1;
      rx_state_ = 1;
      break;
    case 1:
      // rx_count_ <= rx_len_ <= 255 here, or the packet would have completed already.
      rx_buf_[static_cast<size_t>(rx_count_)] = b;
      ++rx_count_;
      if (rx_count_ > rx_len_) {
        rx_state_ = 2;
        process_pkt();
        rx_state_ = 0;
      }
      break;
    default:
      break;  // dropped
  }
}

void ReceivePath::process_pkt() {
  if (rx_state_ != 2) return;
  int t = rx_buf_[1];
  if (t > 0x40) t = PKT_Invalid;
  // Fields sit at fixed places whatever the length: a short packet reads what earlier ones left.
  const uint8_t* p = &rx_buf_[2];
  int status = 0;
  int value = 0;
  bool has_status = false;
  bool has_value = false;
  switch (t) {
    case PKT_Start_Update_Confirm:
    case PKT_Update_Validation_Confirm:
      status = p[0];
      has_status = true;
      break;
    case PKT_Update_Block_Confirm:
      value = p[0] + 256 * p[1];
      status = p[2];
      has_status = has_value = true;
      break;
    case PKT_Start_OTA_Confirm:
    case PKT_OTA_Complete_Indication:
      status = p[0];
      value = p[1] + 256 * p[2];
      has_status = has_value = true;
      break;
    case PKT_Get_Firmware_Revision_Confirm:
    case PKT_SET_VENDOR_ID_Confirm:
      value = p[0] + 256 * p[1];
      status = 0;
      has_status = has_value = true;
      break;
    case PKT_Pairing_Key_Code:
      pairing_line();
      break;
    case PKT_Valid_Key_Code:
      key_report();
      break;
    default:
      break;
  }
  reply_.store(t, has_status ? &status : nullptr, has_value ? &value : nullptr);
  if (settings_.debug_mode) {
    if (t <= PKT_Get_Firmware_Revision_Confirm) {
      log_.view_line("Receive Packet: <" + str_table[t] + ">");
    } else if (t == PKT_SET_VENDOR_ID_Confirm) {
      log_.view_line("Receive Packet: <PKT_SET_VENDOR_ID_Confirm>");
    }
  }
}

void ReceivePath::pairing_line() {
  std::string line = "[Paring Key Code]:";
  for (int i = 2; i <= 4; ++i) append_hex_byte(line, rx_buf_[static_cast<size_t>(i)]);
  log_.view_line(std::move(line));
}

void ReceivePath::key_report() {
  const uint8_t* p = &rx_buf_[2];
  if (p[0] == KEY_SUB_RESET) {
    if (p[1] == 0 && key_sink_ != nullptr) key_sink_->clear(BTN_BLUE);
    return;
  }
  if (p[0] != KEY_SUB_CODE) return;
  // Every payload byte of this packet: indexes 2 to rx_len_, none when rx_len_ is 0 or 1.
  std::string line = "[Valid Key Code]:";
  line.reserve(line.size() + 5 * static_cast<size_t>(rx_len_ > 1 ? rx_len_ - 1 : 0));
  for (int i = 2; i <= rx_len_; ++i) append_hex_byte(line, rx_buf_[static_cast<size_t>(i)]);
  const int key = p[2];
  // The simulator hears of the key before the line is written.
  if (key_sink_ != nullptr) {
    if (key == KEY_CODE_RETEST) {
      key_sink_->clear(BTN_GRAY);
    } else if (p[1] == KEY_LIGHT_ONLY) {
      key_sink_->command_clear(key);
    } else {
      key_sink_->command(key);
    }
  }
  log_.view_line(std::move(line));
}
