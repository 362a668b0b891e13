/*
 * Converts SerialSettings to and from the comma text "NAME,baud,parity,data,stop" and maps port
 * names to device paths. Formatting joins the fields through the parity-letter and stop-bit
 * helpers; parsing writes each checked field over a copy of the base settings and gives nothing as
 * soon as one field fails. com_number and device_path turn "COMn" into /dev/ttyS(n-1).
 */
#include "platform/serial_settings.h"

#include <QStringList>

namespace {

// Empty text is false, so an empty baud field or a bare "COM" fails; signs are refused too, so
// "+9600" is rejected although toInt would take it.
bool all_digits(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

QChar parity_letter(QSerialPort::Parity parity) {
  switch (parity) {
    case QSerialPort::EvenParity:
      return QLatin1Char('E');
    case QSerialPort::OddParity:
      return QLatin1Char('O');
    case QSerialPort::MarkParity:
      return QLatin1Char('M');
    case QSerialPort::SpaceParity:
      return QLatin1Char('S');
    default:
      // NoParity and any other value come out as 'N'.
      return QLatin1Char('N');
  }
}

std::optional<QSerialPort::Parity> parse_parity(const QString& text) {
  if (text.size() != 1) return std::nullopt;
  // toUpper lets "e" stand for 'E'; a character outside Latin-1 becomes 0 and falls to the
  // default.
  switch (text.at(0).toUpper().toLatin1()) {
    case 'N':
      return QSerialPort::NoParity;
    case 'E':
      return QSerialPort::EvenParity;
    case 'O':
      return QSerialPort::OddParity;
    case 'M':
      return QSerialPort::MarkParity;
    case 'S':
      return QSerialPort::SpaceParity;
    default:
      return std::nullopt;
  }
}

QString stop_bits_text(QSerialPort::StopBits stop_bits) {
  switch (stop_bits) {
    case QSerialPort::OneAndHalfStop:
      return QStringLiteral("1.5");
    case QSerialPort::TwoStop:
      return QStringLiteral("2");
    default:
      // OneStop and any other value come out as "1".
      return QStringLiteral("1");
  }
}

std::optional<QSerialPort::StopBits> parse_stop_bits(const QString& text) {
  if (text == QLatin1String("1")) return QSerialPort::OneStop;
  if (text == QLatin1String("1.5")) return QSerialPort::OneAndHalfStop;
  if (text == QLatin1String("2")) return QSerialPort::TwoStop;
  return std::nullopt;
}

}  // namespace

QString format_port_params(const SerialSettings& settings) {
  return QStringLiteral("%1,%2,%3,%4,%5")
      .arg(settings.port_name)
      .arg(settings.baud_rate)
      .arg(parity_letter(settings.parity))
      .arg(static_cast<int>(settings.data_bits))
      .arg(stop_bits_text(settings.stop_bits));
}

std::optional<SerialSettings> parse_port_params(const QString& text, const SerialSettings& base) {
  QStringList fields = text.split(QLatin1Char(','));
  // split keeps empty fields: "COM2,,N,8,1" still has five and fails at the baud, while a trailing
  // comma makes six.
  if (fields.size() != 5) return std::nullopt;
  for (QString& field : fields) field = field.trimmed();

  // Working on a copy leaves base as it was when a later field fails, and keeps its flow control.
  SerialSettings settings = base;
  if (fields[0].isEmpty()) return std::nullopt;
  settings.port_name = fields[0];

  if (!all_digits(fields[1])) return std::nullopt;
  bool ok = false;
  const int baud = fields[1].toInt(&ok);
  // toInt fails on overflow ("99999999999"), and a zero baud is refused.
  if (!ok || baud <= 0) return std::nullopt;
  settings.baud_rate = baud;

  const auto parity = parse_parity(fields[2]);
  if (!parity) return std::nullopt;
  settings.parity = *parity;

  if (fields[3].size() != 1 || fields[3].at(0) < QLatin1Char('5') || fields[3].at(0) > QLatin1Char('8')) {
    return std::nullopt;
  }
  // The digit's value is the enum's: '8' - '0' = 8, which is Data8.
  settings.data_bits = static_cast<QSerialPort::DataBits>(fields[3].at(0).toLatin1() - '0');

  const auto stop_bits = parse_stop_bits(fields[4]);
  if (!stop_bits) return std::nullopt;
  settings.stop_bits = *stop_bits;
  return settings;
}

std::optional<int> com_number(const QString& port_name) {
  // "com3" counts as well as "COM3".
  if (!port_name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) return std::nullopt;
  const QString digits = port_name.mid(3);
  if (!all_digits(digits)) return std::nullopt;
  bool ok = false;
  const int number = digits.toInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

QString device_path(const QString& port_name) {
  if (port_name.startsWith(QLatin1Char('/'))) return port_name;
  const auto number = com_number(port_name);
  // "COM2" gives 2, so /dev/ttyS1; "COM0" is not at least 1 and becomes /dev/COM0.
  if (number && *number >= 1) return QStringLiteral("/dev/ttyS%1").arg(*number - 1);
  return QStringLiteral("/dev/") + port_name;
}
