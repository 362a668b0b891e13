#include "platform/yb_comm_device.h"

#include <poll.h>

#include <QFile>
#include <QMetaObject>
#include <cstdlib>
#include <utility>

#include "platform/port_open_failure.h"

namespace {

// The path behind every alias of a device, or the path as given when it does not resolve (the open
// then fails with the system's reason for that name).
std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

YbCommDevice::YbCommDevice(QObject* parent) : QObject(parent) {
  connect(&port_, &QSerialPort::readyRead, this, &YbCommDevice::take_received);
  connect(&port_, &QSerialPort::errorOccurred, this, &YbCommDevice::on_error);
}

YbCommDevice::~YbCommDevice() {
  port_.disconnect(this);
  blockSignals(true);  // whoever listens may be half torn down already
  close_port();
}

void YbCommDevice::setPortName(const QString& name) {
  close_for_new_settings();
  settings_.port_name = name;
  device_ = device_path(name).toStdString();
  if (const auto number = com_number(name)) port_no_ = *number;
}

void YbCommDevice::setPortPath(const std::string& path) {
  setPortName(QString::fromStdString(path));
  device_ = path;
}

void YbCommDevice::setPortNo(int number) {
  setPortName(QStringLiteral("COM%1").arg(number));
  port_no_ = number;
}

QString YbCommDevice::PortParams() const { return format_port_params(settings_); }

bool YbCommDevice::setPortParams(const QString& params) {
  const auto parsed = parse_port_params(params, settings_);
  if (!parsed) return false;
  apply_settings(*parsed);
  return true;
}

void YbCommDevice::apply_settings(const SerialSettings& settings) {
  if (settings == settings_) return;
  // The same name keeps its device: a path given as bytes stays as it was given.
  if (settings.port_name != settings_.port_name) {
    setPortName(settings.port_name);
  } else {
    close_for_new_settings();
  }
  settings_ = settings;
}

void YbCommDevice::close_for_new_settings() {
  if (loss_pending_) finish_loss();  // the device went first: that is what ended the port
  if (!port_.isOpen()) return;
  settings_notice_ = device_ + ": the port settings changed";
  close_port();
  if (!hold_settings_notice_) tell_settings_notice();
}

void YbCommDevice::tell_settings_notice() {
  if (!settings_notice_.empty()) emit ClosedForNewSettings(std::exchange(settings_notice_, {}));
}

void YbCommDevice::setActive(bool active) {
  if (active) {
    open_port();
  } else {
    close_port();
  }
}

void YbCommDevice::open_port() {
  if (loss_pending_) finish_loss();
  if (port_.isOpen()) return;

  // QSerialPort names its lock file after the path it opens: the real path, so that every name of
  // the device comes to the same lock. Messages keep the name the user gave.
  const std::string path = real_path(device_);
  const QString open_path = QFile::decodeName(QByteArray::fromStdString(path));
  if (QFile::encodeName(open_path).toStdString() != path) {
    throw SerialPortError(port_path_not_text(device_, path));
  }
  port_.setPortName(open_path);
  port_.setBaudRate(settings_.baud_rate);
  port_.setParity(settings_.parity);
  port_.setDataBits(settings_.data_bits);
  port_.setStopBits(settings_.stop_bits);
  port_.setFlowControl(settings_.flow_control);
  if (!port_.open(QIODevice::ReadWrite)) {
    const bool permission_error = port_.error() == QSerialPort::PermissionError;
    const QString reason = port_.errorString();
    port_.clearError();
    throw SerialPortError(port_open_failure(device_, path, reason.toStdString(), permission_error));
  }
  // A pseudo-terminal has no modem lines: that failure is no error. Under hardware flow control
  // RTS belongs to the driver.
  port_.setDataTerminalReady(true);
  if (settings_.flow_control != QSerialPort::HardwareControl) port_.setRequestToSend(true);
  port_.clearError();

  // Whatever ran on the port before its settings changed hears of it before the port takes writes.
  tell_settings_notice();
  active_ = !loss_pending_;  // the device may already have gone while the lines were set
  emit ActiveChanged(active_);
}

void YbCommDevice::close_port() {
  active_ = false;
  loss_pending_ = false;
  if (!port_.isOpen()) return;
  closing_ = true;
  port_.close();
  closing_ = false;
  port_.clearError();
  emit ActiveChanged(false);
}

void YbCommDevice::write(const uint8_t* data, size_t count) {
  if (count == 0 || !active_) return;
  port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
}

void YbCommDevice::take_received() {
  // The most the receive path takes at a time.
  constexpr qint64 kChunk = 8192;
  uint8_t buffer[kChunk];
  while (port_.isOpen()) {
    const qint64 n = port_.read(reinterpret_cast<char*>(buffer), kChunk);
    if (n <= 0) return;
    if (byte_sink_ != nullptr) byte_sink_->on_bytes(buffer, static_cast<int>(n));
  }
}

bool YbCommDevice::hung_up() const {
  pollfd fd{};
  fd.fd = static_cast<int>(port_.handle());
  fd.events = POLLIN;
  if (fd.fd < 0 || ::poll(&fd, 1, 0) < 0) return false;
  return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void YbCommDevice::on_error(QSerialPort::SerialPortError error) {
  if (closing_ || loss_pending_ || !port_.isOpen()) return;
  // A resource error ends the port (QSerialPort stops reading it); a read or write error only once
  // the device is gone. A hung-up tty reads as end of file, which QSerialPort reports as a read error
  // with its read notifier still armed: left open, the loop would spin on it.
  const bool read_or_write = error == QSerialPort::ReadError || error == QSerialPort::WriteError;
  if (error != QSerialPort::ResourceError && !(read_or_write && hung_up())) return;
  loss_pending_ = true;
  loss_error_ = port_.errorString().toStdString();
  active_ = false;
  // We are inside QSerialPort's notifier: closing here would delete that notifier under it.
  QMetaObject::invokeMethod(this, &YbCommDevice::finish_loss, Qt::QueuedConnection);
}

void YbCommDevice::finish_loss() {
  if (!loss_pending_) return;
  // The cause comes from the device itself. After an end of file QSerialPort's text holds a stale
  // errno ("Resource temporarily unavailable" once bytes have flowed), whatever was flowing; it is
  // the cause only for a resource error on a device that is still there.
  const std::string reason = device_ + ": " + (hung_up() ? std::string("the device hung up") : loss_error_);
  close_port();
  emit PortLost(reason);
}

std::optional<std::string> YbCommDevice::apply_port_settings(const SerialSettings& chosen, bool open_after) {
  const bool open_before = active_;
  // The notice of a close for the new settings waits for their open: one line, that the settings
  // changed or why the new ones cannot be opened.
  hold_settings_notice_ = true;
  apply_settings(chosen);
  hold_settings_notice_ = false;
  if (!open_after) {
    tell_settings_notice();
    return std::nullopt;
  }
  try {
    setActive(true);
  } catch (const SerialPortError& e) {
    settings_notice_.clear();
    // The open port is gone now, whatever the operator does next in the dialog.
    if (open_before) emit PortLost(e.what());
    return std::string(e.what());
  }
  return std::nullopt;
}

void YbCommDevice::restore_port_settings(const SerialSettings& before, bool was_open) {
  if (settings_ == before) return;
  apply_settings(before);
  if (!was_open) return;
  try {
    setActive(true);
  } catch (const SerialPortError& e) {
    emit PortLost(e.what());
  }
}
