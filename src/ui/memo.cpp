#include "memo.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include "memo_limit.h"

void memo_add_line(QPlainTextEdit* memo, const std::string& line) {
  memo->appendPlainText(QString::fromStdString(line));
}

void memo_apply_limit(QPlainTextEdit* memo) {
  const int drop = memo_lines_to_drop(memo->document()->blockCount());
  if (drop == 0) return;
  QTextCursor cursor(memo->document());
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
  cursor.removeSelectedText();
}
