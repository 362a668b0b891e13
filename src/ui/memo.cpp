#include "memo.h"

#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "memo_limit.h"

namespace {

// The toolkit's own paste reads the first format without asking whether there is one.
bool has_data(const QMimeData* source) { return source != nullptr && !source->formats().isEmpty(); }

}  // namespace

Memo::Memo(QWidget* parent) : QPlainTextEdit(parent) {
  // Every appended line and every line the limit drops would stay in the undo history for good.
  setUndoRedoEnabled(false);
}

void Memo::add_line(const std::string& line) {
  appendPlainText(QString::fromStdString(line));
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

bool Memo::canInsertFromMimeData(const QMimeData* source) const {
  return has_data(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void Memo::insertFromMimeData(const QMimeData* source) {
  if (has_data(source)) QPlainTextEdit::insertFromMimeData(source);
}

void memo_apply_limit(QPlainTextEdit* memo) {
  const int drop = memo_lines_to_drop(memo->document()->blockCount());
  if (drop == 0) return;
  QTextCursor cursor(memo->document());
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
  cursor.removeSelectedText();
}
