#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/serial_transport.h"
#include "platform/port_settings_target.h"
#include "platform/serial_settings.h"

// Raised when the port cannot be opened; what() names the device and the reason,
// e.g. "Cannot open /dev/ttyS1: No such file or directory", and the cure where the reason is a
// permission or another program holding the port (port_open_failure.h).
class SerialPortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The serial component: a port over QSerialPort, on the main thread and used by it alone.
class YbCommDevice : public QObject, public SerialTransport, public PortSettingsTarget {
  Q_OBJECT

 public:
  explicit YbCommDevice(QObject* parent = nullptr);
  ~YbCommDevice() override;
  YbCommDevice(const YbCommDevice&) = delete;
  YbCommDevice& operator=(const YbCommDevice&) = delete;

  // Setting the name closes an open port; "COMn" also sets the number.
  QString PortName() const { return settings_.port_name; }
  // The device that the current name stands for, as bytes: "/dev/ttyS1" for "COM2", a path as it
  // was given. Messages name the port by it.
  const std::string& device() const { return device_; }
  void setPortName(const QString& name);
  // A device path given as bytes (the command line's), kept byte for byte, UTF-8 or not; PortName
  // shows it as text. Closes an open port.
  void setPortPath(const std::string& path);
  // Closes an open port; the name becomes "COM" followed by the number.
  int PortNo() const { return port_no_; }
  void setPortNo(int number);
  // "COM2,115200,N,8,1" by default. The setter reads "NAME,baud,parity,data,stop" and returns false,
  // changing nothing, when the text is bad.
  QString PortParams() const;
  bool setPortParams(const QString& params);

  // New settings take effect at the next open: a change closes an open port, the same settings
  // leave it alone.
  void apply_settings(const SerialSettings& settings);

  bool Active() const { return active_; }
  // true opens the port (nothing when it is open already) and throws SerialPortError when it
  // cannot; false closes it (nothing when it is closed). The device is opened by its real path,
  // resolved at each open, so that every name of one device (a /dev/serial/by-id/ link, any symbolic
  // link) takes the same lock: a second program, or a second component, is refused whatever name it
  // uses.
  void setActive(bool active);

  // PortSettingsTarget. The notices are ClosedForNewSettings and PortLost.
  SerialSettings port_settings() const override { return settings_; }
  bool port_open() const override { return active_; }
  std::optional<std::string> apply_port_settings(const SerialSettings& chosen, bool open_after) override;
  void restore_port_settings(const SerialSettings& before, bool was_open) override;

  // SerialTransport.
  bool is_active() const override { return active_; }
  // Hands the bytes to the port, which sends them without waiting. Dropped while the port is closed.
  void write(const uint8_t* data, size_t count) override;

  // Where received bytes go, on the main thread, in order and at most 8,192 at a time, as soon as
  // they arrive; the port never waits for them. Without a sink they are read and dropped.
  void set_byte_sink(ByteSink* sink) { byte_sink_ = sink; }

 signals:
  // The port opened or closed, whoever asked for it.
  void ActiveChanged(bool active);
  // A port that was open is closed and will not come back by itself: the device went away
  // (unplugged, the other end of a pseudo-terminal closed: "<device>: the device hung up"), or the
  // settings dialog could not open the settings chosen (or, after Cancel, the old ones again).
  // `reason` names the device and the cause. Not raised when the port is closed on purpose.
  void PortLost(const std::string& reason);
  // An open port was closed because its settings changed (a setter, the settings dialog's OK with
  // another port or other line settings): whatever ran on it must not carry on against what answers
  // there now. Raised before the port takes writes again; the dialog raises it as the new settings
  // open, and raises PortLost instead when they cannot. `line` names the device that closed.
  void ClosedForNewSettings(const std::string& line);

 private:
  void open_port();
  void close_port();
  // Before a setter changes the settings: closes an open port and says so (or holds the notice for
  // the next open, when hold_settings_notice_ is set).
  void close_for_new_settings();
  void tell_settings_notice();
  void take_received();
  void on_error(QSerialPort::SerialPortError error);
  void finish_loss();
  bool hung_up() const;

  QSerialPort port_;
  SerialSettings settings_;
  std::string device_ = device_path(settings_.port_name).toStdString();  // the name's device, as bytes
  int port_no_ = 2;
  ByteSink* byte_sink_ = nullptr;

  bool active_ = false;        // open, and the device not gone
  bool closing_ = false;       // errors raised by our own close are not news
  bool loss_pending_ = false;  // the device is gone; the close waits for the next turn of the loop
  std::string loss_error_;     // the serial port's text of the error that ended the port
  bool hold_settings_notice_ = false;
  std::string settings_notice_;  // a close for new settings not told yet
};
