#include "ui/memo.h"

#include <QEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>

#include "core/memo_limit.h"

namespace {

// The toolkit's own paste reads the first format without asking whether there is one.
bool has_data(const QMimeData* source) { return source != nullptr && !source->formats().isEmpty(); }

// How long lines may wait before a shown memo takes them: well under what the eye notices, and long
// enough that a stream of key reports is laid out a batch at a time rather than a line at a time.
constexpr int kBatchMs = 50;

}  // namespace

Memo::Memo(QWidget* parent) : QPlainTextEdit(parent) {
  // Every appended line and every line the limit drops would stay in the undo history for good.
  setUndoRedoEnabled(false);
  flush_timer_.setSingleShot(true);
  flush_timer_.setInterval(kBatchMs);
  connect(&flush_timer_, &QTimer::timeout, this, &Memo::flush_if_seen);
}

void Memo::add_line(const std::string& line) {
  pending_.push_back(QString::fromStdString(line));
  // Lines beyond what the memo holds would only be dropped again.
  while (pending_.size() > static_cast<size_t>(kMemoLineLimit)) pending_.pop_front();
  // Started by the first line of a batch only: restarted by every line, a steady stream of lines
  // faster than the batch would never be laid out.
  if (seen() && !flush_timer_.isActive()) flush_timer_.start();
}

void Memo::flush() {
  flush_timer_.stop();
  if (pending_.empty()) return;
  QStringList lines(pending_.begin(), pending_.end());
  pending_.clear();
  appendPlainText(lines.join(QLatin1Char('\n')));
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

bool Memo::seen() const { return isVisible() && !window()->isMinimized(); }

// A batch whose window went away meanwhile waits for it to come back.
void Memo::flush_if_seen() {
  if (seen()) flush();
}

void Memo::watch_window() {
  QWidget* top = window();
  if (top == watched_window_) return;
  if (watched_window_ != nullptr) watched_window_->removeEventFilter(this);
  watched_window_ = top;
  top->installEventFilter(this);
}

void Memo::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  watch_window();
  flush_if_seen();
}

// Only the window itself hears that it was minimised or restored. Restored, it shows the lines that
// came meanwhile at once; minimised, it stops a batch under way.
bool Memo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_window_ && event->type() == QEvent::WindowStateChange) {
    if (seen()) {
      flush();
    } else {
      flush_timer_.stop();
    }
  }
  return QPlainTextEdit::eventFilter(watched, event);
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
