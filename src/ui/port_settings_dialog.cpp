/*
 * Builds a modal form of six combo boxes for serial settings, fills them from fixed lists and the
 * given port names, and reads the selection back into a copy of the settings it was given. OK goes
 * through accept(), which refuses an empty port name and then asks an optional check before
 * closing. ask() runs the dialog and returns chosen() only after OK. SettingsDialog makes that
 * check apply the settings to the port, so a failure shows a warning and keeps the dialog up,
 * while Cancel restores the settings and the open state read before the dialog.
 */
#include "ui/port_settings_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "core/port_names.h"
#include "platform/port_list.h"
#include "platform/port_settings_target.h"

namespace {

// Kept in ascending order: show_settings relies on it to insert an unlisted rate in its sorted
// place.
constexpr std::array<qint32, 11> kBaudRates = {1200,  2400,   4800,   9600,   19200, 38400,
                                               57600, 115200, 230400, 460800, 921600};

QComboBox* make_combo(const char* object_name, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(object_name));
  return combo;
}

// When no item carries the value, the current selection stays as it was.
void select_data(QComboBox* combo, int value) {
  const int index = combo->findData(value);
  if (index >= 0) combo->setCurrentIndex(index);
}

// An empty selection (index -1) has no data, so chosen() then keeps the value it started from.
int current_data(const QComboBox* combo, int fallback) {
  const QVariant data = combo->currentData();
  return data.isValid() ? data.toInt() : fallback;
}

}  // namespace

PortSettingsDialog::PortSettingsDialog(const SerialSettings& current, const std::vector<std::string>& ports,
                                       QWidget* parent)
    : QDialog(parent), base_(current) {
  setObjectName(QStringLiteral("PortSettingsDialog"));
  setWindowTitle(tr("Port settings"));
  setModal(true);

  port_combo_ = make_combo("port_combo", this);
  port_combo_->setEditable(true);
  // Typed names stay out of the list, so the list only ever holds the ports passed in.
  port_combo_->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& port : ports) {
    const QString name = QString::fromStdString(port);
    // The name is also the item data so that show_settings can find it with findData.
    port_combo_->addItem(name, name);
  }

  baud_combo_ = make_combo("baud_combo", this);
  for (const qint32 baud : kBaudRates) baud_combo_->addItem(QString::number(baud), baud);

  parity_combo_ = make_combo("parity_combo", this);
  parity_combo_->addItem(tr("None"), int{QSerialPort::NoParity});
  parity_combo_->addItem(tr("Even"), int{QSerialPort::EvenParity});
  parity_combo_->addItem(tr("Odd"), int{QSerialPort::OddParity});
  parity_combo_->addItem(tr("Mark"), int{QSerialPort::MarkParity});
  parity_combo_->addItem(tr("Space"), int{QSerialPort::SpaceParity});

  data_bits_combo_ = make_combo("data_bits_combo", this);
  for (const QSerialPort::DataBits bits :
       {QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7, QSerialPort::Data8}) {
    data_bits_combo_->addItem(QString::number(int{bits}), int{bits});
  }

  stop_bits_combo_ = make_combo("stop_bits_combo", this);
  stop_bits_combo_->addItem(QStringLiteral("1"), int{QSerialPort::OneStop});
  stop_bits_combo_->addItem(QStringLiteral("1.5"), int{QSerialPort::OneAndHalfStop});
  stop_bits_combo_->addItem(QStringLiteral("2"), int{QSerialPort::TwoStop});

  flow_control_combo_ = make_combo("flow_control_combo", this);
  flow_control_combo_->addItem(tr("None"), int{QSerialPort::NoFlowControl});
  flow_control_combo_->addItem(tr("RTS/CTS"), int{QSerialPort::HardwareControl});
  flow_control_combo_->addItem(tr("XON/XOFF"), int{QSerialPort::SoftwareControl});

  auto* form = new QFormLayout;
  form->addRow(tr("Port"), port_combo_);
  form->addRow(tr("Baud rate"), baud_combo_);
  form->addRow(tr("Parity"), parity_combo_);
  form->addRow(tr("Data bits"), data_bits_combo_);
  form->addRow(tr("Stop bits"), stop_bits_combo_);
  form->addRow(tr("Flow control"), flow_control_combo_);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons_, &QDialogButtonBox::accepted, this, &PortSettingsDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &PortSettingsDialog::reject);
  // A port needs a name.
  connect(port_combo_, &QComboBox::editTextChanged, this, [this](const QString& text) {
    // Whitespace-only text counts as empty, matching the trim in chosen().
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
  });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons_);

  // Runs after every combo is filled, since it finds items by their data.
  show_settings(current);
}

void PortSettingsDialog::show_settings(const SerialSettings& settings) {
  const int port_index = port_combo_->findData(settings.port_name);
  if (port_index >= 0) port_combo_->setCurrentIndex(port_index);
  // Set after the index so that a name not in the list still shows as the edit text.
  port_combo_->setEditText(settings.port_name);

  if (baud_combo_->findData(settings.baud_rate) < 0) {
    // A rate outside the list still shows, in its place by size.
    int at = 0;
    while (at < baud_combo_->count() && baud_combo_->itemData(at).toInt() < settings.baud_rate) ++at;
    // For example, 14400 passes 1200 to 9600 and goes in at index 4, before 19200; a rate above
    // 921600 goes last.
    baud_combo_->insertItem(at, QString::number(settings.baud_rate), settings.baud_rate);
  }
  select_data(baud_combo_, settings.baud_rate);
  select_data(parity_combo_, settings.parity);
  select_data(data_bits_combo_, settings.data_bits);
  select_data(stop_bits_combo_, settings.stop_bits);
  select_data(flow_control_combo_, settings.flow_control);
}

SerialSettings PortSettingsDialog::chosen() const {
  // Starting from base_ keeps any field that the dialog has no control for.
  SerialSettings settings = base_;
  // Taken from the text, not the item data, so a typed name counts.
  settings.port_name = port_combo_->currentText().trimmed();
  settings.baud_rate = current_data(baud_combo_, base_.baud_rate);
  settings.parity = static_cast<QSerialPort::Parity>(current_data(parity_combo_, base_.parity));
  settings.data_bits = static_cast<QSerialPort::DataBits>(current_data(data_bits_combo_, base_.data_bits));
  settings.stop_bits = static_cast<QSerialPort::StopBits>(current_data(stop_bits_combo_, base_.stop_bits));
  settings.flow_control = static_cast<QSerialPort::FlowControl>(current_data(flow_control_combo_, base_.flow_control));
  return settings;
}

void PortSettingsDialog::set_accept_check(AcceptCheck check) { accept_check_ = std::move(check); }

void PortSettingsDialog::accept() {
  const SerialSettings settings = chosen();
  if (settings.port_name.isEmpty()) return;
  // Without a check, any non-empty name closes the dialog; a false result keeps it open for
  // another try.
  if (accept_check_ && !accept_check_(settings)) return;
  QDialog::accept();
}

std::optional<SerialSettings> PortSettingsDialog::ask() {
  // Both Cancel and closing the window give nullopt.
  if (exec() != QDialog::Accepted) return std::nullopt;
  return chosen();
}

bool SettingsDialog(QWidget* owner, PortSettingsTarget& port, bool open_on_ok) {
  const SerialSettings before = port.port_settings();
  const bool was_open = port.port_open();
  // The port ends up open after OK if it was open before, even when open_on_ok is false.
  const bool open_after = was_open || open_on_ok;
  PortSettingsDialog dialog(before, sort_port_names(system_serial_ports()), owner);
  // The lambda captures port and dialog by reference, which stays valid because both outlive
  // ask(). Each OK press applies the settings at once.
  dialog.set_accept_check([&](const SerialSettings& chosen) {
    const std::optional<std::string> error = port.apply_port_settings(chosen, open_after);
    if (!error) return true;
    QMessageBox::warning(&dialog, dialog.windowTitle(), QString::fromStdString(*error));
    return false;
  });
  // The settings were already applied by the accept check, so OK needs nothing more here.
  if (dialog.ask().has_value()) return true;
  // Cancel: a refused OK may have left other settings and a closed port behind.
  port.restore_port_settings(before, was_open);
  return false;
}
