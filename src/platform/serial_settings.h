#pragma once

#include <QSerialPort>
#include <QString>
#include <optional>

// What the serial component opens its port with. The defaults are the link's: 115200 baud, no
// parity, 8 data bits, 1 stop bit, no flow control.
struct SerialSettings {
  QString port_name = QStringLiteral("COM2");
  qint32 baud_rate = 115200;
  QSerialPort::Parity parity = QSerialPort::NoParity;
  QSerialPort::DataBits data_bits = QSerialPort::Data8;
  QSerialPort::StopBits stop_bits = QSerialPort::OneStop;
  QSerialPort::FlowControl flow_control = QSerialPort::NoFlowControl;

  bool operator==(const SerialSettings&) const = default;
};

// "NAME,baud,parity,data,stop", for example "COM2,115200,N,8,1"; parity is one of N E O M S, stop
// bits 1, 1.5 or 2. Flow control is not part of the text.
QString format_port_params(const SerialSettings& settings);

// Reads such a text over `base`, whose flow control it keeps. Fields may carry blanks around them
// and the parity letter may be lower case. Nothing when a field is missing, extra or bad.
std::optional<SerialSettings> parse_port_params(const QString& text, const SerialSettings& base = {});

// The number of a name "COM" followed by digits only ("COM" in any case); nothing for other names.
std::optional<int> com_number(const QString& port_name);

// The device a port name stands for: "COMn" (n >= 1) is /dev/ttyS(n-1), the usual naming of PC
// serial ports; a name that begins with "/" is a path and stays as it is; any other name lies in /dev.
QString device_path(const QString& port_name);
