#pragma once

// What the window tests read from and answer in the windows.
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pty_pair.h"
#include "ui/memo.h"
#include "ui/port_settings_dialog.h"

// A memo's lines, as the memo counts them, the lines it set aside included.
inline std::vector<std::string> memo_lines(QPlainTextEdit* memo) {
  if (auto* log = qobject_cast<Memo*>(memo)) log->flush();
  std::vector<std::string> out;
  for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) out.push_back(b.text().toStdString());
  return out;
}

// For a ModalOperator: in the settings dialog, OK with a port that does not exist (after `edit` has
// changed what else the test wants), OK on the message about it, then `before_cancel` and Cancel.
inline std::function<void(QWidget*)> missing_port_then_cancel(std::function<void()> before_cancel = {},
                                                              std::function<void(QWidget&)> edit = {}) {
  auto dialogs = std::make_shared<int>(0);
  return [dialogs, before_cancel = std::move(before_cancel), edit = std::move(edit)](QWidget* top) {
    if (auto* box = qobject_cast<QMessageBox*>(top)) {
      box->accept();
      return;
    }
    auto* dialog = qobject_cast<PortSettingsDialog*>(top);
    if (dialog == nullptr) return;
    if (++*dialogs == 1) {
      dialog->findChild<QComboBox*>("port_combo")->setEditText(QString::fromStdString(missing_device_path()));
      if (edit) edit(*dialog);
      dialog->accept();
    } else {
      if (before_cancel) before_cancel();
      dialog->reject();
    }
  };
}

// For a ModalOperator: in the settings dialog, `edit` (nothing: the settings as they are), then OK.
inline std::function<void(QWidget*)> settings_then_ok(std::function<void(PortSettingsDialog&)> edit = {}) {
  return [edit = std::move(edit)](QWidget* top) {
    auto* dialog = qobject_cast<PortSettingsDialog*>(top);
    if (dialog == nullptr) return;
    if (edit) edit(*dialog);
    dialog->accept();
  };
}

// Picks the item shown as `text` in the dialog's combo box `name` ("baud_combo", ...).
inline void pick(PortSettingsDialog& dialog, const char* name, const char* text) {
  auto* box = dialog.findChild<QComboBox*>(QLatin1String(name));
  box->setCurrentIndex(box->findText(QLatin1String(text)));
}
