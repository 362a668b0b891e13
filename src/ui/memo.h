#pragma once

#include <QPlainTextEdit>
#include <string>

class QMimeData;

// A log memo: editable text that the program adds lines to. It keeps no undo history, so a memo that
// takes lines for hours holds no more than its lines; and a paste with nothing on the clipboard
// (no data, or data without a single format, as an X11 clipboard without an owner gives) pastes
// nothing.
class Memo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit Memo(QWidget* parent = nullptr);

  // Appends one line at the end and scrolls it into view, wherever the text cursor is.
  void add_line(const std::string& line);

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
};

// Drops the oldest lines of a memo that holds more than its limit.
void memo_apply_limit(QPlainTextEdit* memo);
