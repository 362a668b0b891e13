/*
 * Tests the port settings dialog alone and through SettingsDialog with a YbCommDevice on
 * pseudo-terminals. Alone, the dialog must show the SerialSettings it is given, report the
 * controls' state through chosen(), and run the accept check on each OK. Through SettingsDialog, a
 * ModalOperator answers each modal window as it comes up: the dialog, the message about a failed
 * open, and the dialog again. Those answers let the tests check what Cancel and OK leave behind:
 * the port's settings, whether it is open, and the ActiveChanged, PortLost and
 * ClosedForNewSettings signals it sent.
 */
#include "ui/port_settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "modal_operator.h"
#include "param_name.h"
#include "platform/yb_comm_device.h"
#include "pty_port.h"
#include "window_answers.h"

namespace {

// findChild returns nullptr for an unknown name, so a misspelt name crashes the test at first use
// instead of failing an expectation.
QComboBox* combo(QWidget& dialog, const char* name) { return dialog.findChild<QComboBox*>(QLatin1String(name)); }

// The port is not among the ports the dialog is handed below, so the editable port combo must show
// it as edit text. The other fields are unlike the N,8,1 at 115200 the other tests start from.
SerialSettings unusual_settings() {
  SerialSettings s;
  s.port_name = "/dev/ttyUSB3";
  s.baud_rate = 250000;
  s.parity = QSerialPort::EvenParity;
  s.data_bits = QSerialPort::Data7;
  s.stop_bits = QSerialPort::TwoStop;
  s.flow_control = QSerialPort::HardwareControl;
  return s;
}

// With no control touched, chosen() must equal the settings given, field by field.
TEST(PortSettingsDialog, ShowsTheSettingsItIsGivenAndHandsThemBack) {
  PortSettingsDialog dialog(unusual_settings(), {"/dev/ttyS0", "/dev/ttyUSB0"});
  EXPECT_EQ(combo(dialog, "port_combo")->currentText(), "/dev/ttyUSB3");
  EXPECT_EQ(combo(dialog, "baud_combo")->currentText(), "250000");
  EXPECT_EQ(combo(dialog, "parity_combo")->currentText(), "Even");
  EXPECT_EQ(combo(dialog, "data_bits_combo")->currentText(), "7");
  EXPECT_EQ(combo(dialog, "stop_bits_combo")->currentText(), "2");
  EXPECT_EQ(combo(dialog, "flow_control_combo")->currentText(), "RTS/CTS");
  EXPECT_EQ(dialog.chosen(), unusual_settings());
}

// The list keeps the order given, with COM10 between COM1 and COM2. A default SerialSettings names
// COM2, which is selected because it is in the list.
TEST(PortSettingsDialog, ListsThePortsGivenInOrder) {
  PortSettingsDialog dialog(SerialSettings{}, {"COM1", "COM10", "COM2"});
  QComboBox* ports = combo(dialog, "port_combo");
  ASSERT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->itemText(0), "COM1");
  EXPECT_EQ(ports->itemText(1), "COM10");
  EXPECT_EQ(ports->itemText(2), "COM2");
  EXPECT_EQ(ports->currentText(), "COM2");
  EXPECT_TRUE(ports->isEditable());
}

TEST(PortSettingsDialog, ChosenFollowsTheControls) {
  PortSettingsDialog dialog(SerialSettings{}, {"/dev/ttyS0", "/dev/ttyUSB0"});
  // findText gives -1 for a missing item, and setCurrentIndex(-1) would quietly empty the box, so
  // the index is asserted first.
  auto pick = [&](const char* name, const char* text) {
    QComboBox* box = combo(dialog, name);
    const int index = box->findText(QLatin1String(text));
    ASSERT_GE(index, 0) << name << " " << text;
    box->setCurrentIndex(index);
  };
  pick("port_combo", "/dev/ttyUSB0");
  pick("baud_combo", "9600");
  pick("parity_combo", "Odd");
  pick("data_bits_combo", "5");
  pick("stop_bits_combo", "1.5");
  pick("flow_control_combo", "XON/XOFF");
  const SerialSettings s = dialog.chosen();
  EXPECT_EQ(s.port_name, "/dev/ttyUSB0");
  EXPECT_EQ(s.baud_rate, 9600);
  EXPECT_EQ(s.parity, QSerialPort::OddParity);
  EXPECT_EQ(s.data_bits, QSerialPort::Data5);
  EXPECT_EQ(s.stop_bits, QSerialPort::OneAndHalfStop);
  EXPECT_EQ(s.flow_control, QSerialPort::SoftwareControl);

  // chosen() trims the spaces around an edited port name.
  combo(dialog, "port_combo")->setEditText("  /dev/pts/9 ");
  EXPECT_EQ(dialog.chosen().port_name, "/dev/pts/9");
}

// The check sees chosen() on each OK; false keeps the dialog shown and its result not Accepted.
// With no ports listed, the first OK offers the default COM2.
TEST(PortSettingsDialog, RefusedOkKeepsTheDialogUp) {
  PortSettingsDialog dialog(SerialSettings{}, {});
  std::vector<QString> offered;
  bool allow = false;
  dialog.set_accept_check([&](const SerialSettings& s) {
    offered.push_back(s.port_name);
    return allow;
  });
  dialog.show();
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_NE(dialog.result(), QDialog::Accepted);

  allow = true;
  combo(dialog, "port_combo")->setEditText("COM5");
  dialog.accept();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(offered, (std::vector<QString>{"COM2", "COM5"}));
}

TEST(PortSettingsDialog, CancelGivesNothing) {
  PortSettingsDialog dialog(SerialSettings{}, {});
  // A zero-delay timer fires only once ask() runs its own event loop, so the reject lands inside
  // it and ask() returns an empty optional.
  QTimer::singleShot(0, &dialog, &QDialog::reject);
  EXPECT_FALSE(dialog.ask().has_value());
}

// The order of modal windows here is the dialog, then the message over it, then the dialog again.
// On the second showing the pty's path replaces the missing port, and the port then opens.
TEST(YbCommDeviceSettingsDialog, FailedOpenIsShownInsideTheDialogWhichStaysForAnotherTry) {
  PtyPort pty;
  ASSERT_FALSE(pty.path().isEmpty());
  YbCommDevice device;
  device.setPortName(QString::fromStdString(missing_device_path()));

  int tries = 0;
  QString message;
  bool message_over_dialog = false;
  ModalOperator op([&](QWidget* top) {
    if (auto* box = qobject_cast<QMessageBox*>(top)) {
      message = box->text();
      message_over_dialog = qobject_cast<PortSettingsDialog*>(box->parentWidget()) != nullptr;
      box->accept();
      return;
    }
    auto* dialog = qobject_cast<PortSettingsDialog*>(top);
    if (dialog == nullptr) return;
    ++tries;
    if (tries == 1) {
      dialog->accept();  // still the missing port
    } else {
      combo(*dialog, "port_combo")->setEditText(pty.path());
      dialog->accept();
    }
  });

  // The true argument asks for the port to be opened on OK, which is why the missing port produces
  // a message and another try.
  EXPECT_TRUE(SettingsDialog(nullptr, device, true));
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(message.toStdString(), "Cannot open " + missing_device_path() + ": No such file or directory");
  EXPECT_TRUE(message_over_dialog);
  EXPECT_TRUE(device.Active());
  EXPECT_EQ(device.PortName(), pty.path());
}

TEST(YbCommDeviceSettingsDialog, CancelLeavesPortAndSettingsAlone) {
  YbCommDevice device;
  ModalOperator op([&](QWidget* top) {
    if (auto* dialog = qobject_cast<PortSettingsDialog*>(top)) {
      combo(*dialog, "port_combo")->setEditText("COM9");
      dialog->reject();
    }
  });
  // Cancel drops the edited COM9, and the device keeps its default COM2, closed.
  EXPECT_FALSE(SettingsDialog(nullptr, device, true));
  EXPECT_FALSE(device.Active());
  EXPECT_EQ(device.PortName(), "COM2");
}

// An open port, a refused OK with a port that does not exist, then Cancel: the old settings come
// back, and so does the open port unless its device went away meanwhile. Either way whoever listens
// hears once that the open port was lost, at the refused OK, and once more if it cannot come back.
class CancelAfterRefusedOk : public ::testing::TestWithParam<bool> {};

// The port is opened through the link's path rather than the pty's own. Removing the link before
// Cancel leaves the old settings unable to reopen.
TEST_P(CancelAfterRefusedOk, PutsBackTheSettingsAndThePortOfBefore) {
  const bool device_goes = GetParam();
  PtyPort pty;
  ASSERT_FALSE(pty.path().isEmpty());
  DeviceLink link(pty.path().toStdString());
  const QString name = QString::fromStdString(link.path());
  ASSERT_FALSE(name.isEmpty());
  YbCommDevice device;
  // The parameter string reads port, speed, parity, data bits, stop bits.
  ASSERT_TRUE(device.setPortParams(name + ",57600,N,8,1"));
  device.setActive(true);
  std::vector<std::string> lost;
  QObject::connect(&device, &YbCommDevice::PortLost, [&](const std::string& reason) { lost.push_back(reason); });

  bool active_during_dialog = true;
  // The edit changes the speed too, so Cancel has to put back 57600 as well as the port.
  ModalOperator op(missing_port_then_cancel(
      [&] {
        active_during_dialog = device.Active();
        if (device_goes) link.remove();
      },
      [](QWidget& dialog) {
        combo(dialog, "baud_combo")->setCurrentIndex(combo(dialog, "baud_combo")->findText("9600"));
      }));

  EXPECT_FALSE(SettingsDialog(nullptr, device, false));
  // After the refused OK the old port stays closed while the dialog is up, which is when the first
  // PortLost comes.
  EXPECT_FALSE(active_during_dialog);
  EXPECT_EQ(device.PortName(), name);
  EXPECT_EQ(device.port_settings().baud_rate, 57600);
  EXPECT_EQ(device.Active(), !device_goes);
  std::vector<std::string> expected{"Cannot open " + missing_device_path() + ": No such file or directory"};
  // The second loss names the link, reported when Cancel tries to reopen it.
  if (device_goes) expected.push_back("Cannot open " + link.path() + ": No such file or directory");
  EXPECT_EQ(lost, expected);
}

INSTANTIATE_TEST_SUITE_P(OldDevice, CancelAfterRefusedOk, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "gone" : "still_there"; });

// "Open RS232" refused, so the dialog comes up with the order to open on OK: a refused OK, then Cancel,
// leaves the port closed as it was before the dialog, on its old settings, although they would open.
TEST(YbCommDeviceSettingsDialog, CancelAfterRefusedOkKeepsAClosedPortClosed) {
  PtyPort pty;
  ASSERT_TRUE(pty.ok());
  YbCommDevice device;
  ASSERT_TRUE(device.setPortParams(pty.path() + ",57600,N,8,1"));
  std::vector<bool> active_changes;
  std::vector<std::string> lost;
  QObject::connect(&device, &YbCommDevice::ActiveChanged, [&](bool active) { active_changes.push_back(active); });
  QObject::connect(&device, &YbCommDevice::PortLost, [&](const std::string& reason) { lost.push_back(reason); });

  int dialogs = 0;
  // The shared answer is wrapped so that each showing of the dialog is counted before it is
  // answered.
  const auto operate = missing_port_then_cancel();
  ModalOperator op([&](QWidget* top) {
    if (qobject_cast<PortSettingsDialog*>(top) != nullptr) ++dialogs;
    operate(top);
  });
  EXPECT_FALSE(SettingsDialog(nullptr, device, true));

  // A count of one would mean the refused OK never happened and the test proved nothing about
  // Cancel.
  EXPECT_EQ(dialogs, 2) << "no refused OK before the Cancel";
  EXPECT_FALSE(device.Active());
  EXPECT_EQ(device.PortParams(), pty.path() + ",57600,N,8,1");
  EXPECT_TRUE(active_changes.empty());
  EXPECT_TRUE(lost.empty());
}

// OK on an open port: new settings close it first and say so, naming the port, before they open;
// the same settings leave the port alone.
struct NewSettingsCase {
  // The case's name, as NameField gives it to the test.
  const char* name;
  // Whether OK also moves to the second pty.
  bool other_port;
  // The speed picked in the dialog, from the baud combo's texts.
  const char* baud;
  // Whether the picked settings differ from those the port was opened with, so that the close must
  // be announced.
  bool changed;
};

class OkOnAnOpenPort : public ::testing::TestWithParam<NewSettingsCase> {};

TEST_P(OkOnAnOpenPort, TellsOfTheCloseOnlyWhenTheSettingsChanged) {
  const NewSettingsCase& c = GetParam();
  PtyPort pty;
  PtyPort other;
  ASSERT_TRUE(pty.ok() && other.ok());
  YbCommDevice device;
  device.setPortName(pty.path());
  device.setActive(true);
  std::vector<std::string> told;
  std::vector<bool> open_when_told;
  std::vector<bool> active_changes;
  // Active is read at the signal, so the port is shown closed before it is told of.
  QObject::connect(&device, &YbCommDevice::ClosedForNewSettings, [&](const std::string& line) {
    told.push_back(line);
    open_when_told.push_back(device.Active());
  });
  QObject::connect(&device, &YbCommDevice::ActiveChanged, [&](bool active) { active_changes.push_back(active); });

  ModalOperator op(settings_then_ok([&](PortSettingsDialog& dialog) {
    if (c.other_port) combo(dialog, "port_combo")->setEditText(other.path());
    pick(dialog, "baud_combo", c.baud);
  }));
  EXPECT_TRUE(SettingsDialog(nullptr, device, false));

  EXPECT_TRUE(device.Active());
  EXPECT_EQ(device.PortName(), c.other_port ? other.path() : pty.path());
  if (c.changed) {
    // The base class's path() gives the port name as the std::string the message is built from.
    EXPECT_EQ(told, std::vector<std::string>{pty.PtyPair::path() + ": the port settings changed"});
    EXPECT_EQ(open_when_told, std::vector<bool>{false});
    EXPECT_EQ(active_changes, (std::vector<bool>{false, true}));
  } else {
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(active_changes.empty());
  }
}

// 115200 is the speed the port was opened at, so the unchanged case alters nothing.
INSTANTIATE_TEST_SUITE_P(Choices, OkOnAnOpenPort,
                         ::testing::Values(NewSettingsCase{"other_speed", false, "57600", true},
                                           NewSettingsCase{"other_port", true, "115200", true},
                                           NewSettingsCase{"unchanged", false, "115200", false}),
                         NameField());

// With false, OK stores the settings but does not open a closed port. Parity, data bits and stop
// bits stay N, 8 and 1.
TEST(YbCommDeviceSettingsDialog, OkKeepsAClosedPortClosedUnlessAskedToOpen) {
  PtyPort pty;
  ASSERT_FALSE(pty.path().isEmpty());
  YbCommDevice device;
  ModalOperator op([&](QWidget* top) {
    if (auto* dialog = qobject_cast<PortSettingsDialog*>(top)) {
      combo(*dialog, "port_combo")->setEditText(pty.path());
      combo(*dialog, "baud_combo")->setCurrentIndex(combo(*dialog, "baud_combo")->findText("9600"));
      dialog->accept();
    }
  });
  EXPECT_TRUE(SettingsDialog(nullptr, device, false));
  EXPECT_FALSE(device.Active());
  EXPECT_EQ(device.PortParams(), pty.path() + ",9600,N,8,1");
}

// An open port is closed and reopened at the new speed.
TEST(YbCommDeviceSettingsDialog, OkReopensAPortThatWasOpen) {
  PtyPort pty;
  ASSERT_FALSE(pty.path().isEmpty());
  YbCommDevice device;
  device.setPortName(pty.path());
  device.setActive(true);
  ModalOperator op([&](QWidget* top) {
    if (auto* dialog = qobject_cast<PortSettingsDialog*>(top)) {
      combo(*dialog, "baud_combo")->setCurrentIndex(combo(*dialog, "baud_combo")->findText("57600"));
      dialog->accept();
    }
  });
  EXPECT_TRUE(SettingsDialog(nullptr, device, false));
  EXPECT_TRUE(device.Active());
  EXPECT_EQ(device.port_settings().baud_rate, 57600);
}

}  // namespace
