#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <string>

class QMimeData;

// A log memo: editable text that the program adds lines to. It keeps no undo history, so a memo that
// takes lines for hours holds no more than its lines; and a paste with nothing on the clipboard
// (no data, or data without a single format, as an X11 clipboard without an owner gives) pastes
// nothing.
//
// Lines are laid out only where they can be seen, and together: a shown memo takes the lines that
// came within 50 ms of the first of them in one change (trimmed to its limit once), however fast more
// keep coming; a memo that is not shown (every memo of a console run) or whose window is minimised
// keeps its latest lines aside, as many as it can hold, until it is shown or its window restored, or
// it is read. What the memo holds is the same as with one change a line.
class Memo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit Memo(QWidget* parent = nullptr);

  // Appends one line at the end and scrolls it into view, wherever the text cursor is.
  void add_line(const std::string& line);
  // Puts the lines set aside into the text now.
  void flush();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // Shown, and its window not minimised (which Qt still counts as visible).
  bool seen() const;
  void flush_if_seen();
  void watch_window();

  std::deque<QString> pending_;
  QTimer flush_timer_;
  QPointer<QWidget> watched_window_;
};

// Drops the oldest lines of a memo that holds more than its limit.
void memo_apply_limit(QPlainTextEdit* memo);
