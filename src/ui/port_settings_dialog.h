#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_settings.h"

class QComboBox;
class PortSettingsTarget;
class QDialogButtonBox;

// The modal port-settings dialog: port, baud rate, parity, data bits, stop bits, flow control. It
// shows the settings it is given and hands back the ones chosen; it never opens the port itself.
class PortSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Called on OK with the chosen settings; false keeps the dialog up for another try.
  using AcceptCheck = std::function<bool(const SerialSettings&)>;

  // `ports` fill the port list in the order given; the port text stays editable, so a name that is
  // not listed (a device path, "COM7") can be typed in.
  PortSettingsDialog(const SerialSettings& current, const std::vector<std::string>& ports, QWidget* parent = nullptr);

  SerialSettings chosen() const;
  void set_accept_check(AcceptCheck check);

  // Runs the dialog modally: the chosen settings after OK, nothing after Cancel.
  std::optional<SerialSettings> ask();

  void accept() override;

 private:
  void show_settings(const SerialSettings& settings);

  SerialSettings base_;
  AcceptCheck accept_check_;
  QComboBox* port_combo_;
  QComboBox* baud_combo_;
  QComboBox* parity_combo_;
  QComboBox* data_bits_combo_;
  QComboBox* stop_bits_combo_;
  QComboBox* flow_control_combo_;
  QDialogButtonBox* buttons_;
};

// The serial component's modal settings dialog over `owner`, for `port` (the engine's port in the
// window). On OK the chosen settings apply and the port is opened when it was open before or
// `open_on_ok` is set; a failure to open is shown inside the dialog, which stays up. Cancel puts back
// the settings and the open port of before the dialog. True after OK, false after Cancel.
bool SettingsDialog(QWidget* owner, PortSettingsTarget& port, bool open_on_ok);
