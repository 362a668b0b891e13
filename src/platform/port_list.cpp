/*
 * Copies each port's system location from the toolkit's port list into a vector of strings,
 * keeping the list's order.
 */
#include "platform/port_list.h"

#include <QSerialPortInfo>

std::vector<std::string> system_serial_ports() {
  std::vector<std::string> ports;
  const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
  ports.reserve(static_cast<size_t>(infos.size()));
  for (const QSerialPortInfo& info : infos) ports.push_back(info.systemLocation().toStdString());
  return ports;
}
