#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "console_out.h"
#include "run_settings.h"
#include "tool_log.h"
#include "window_event_queue.h"

class QPlainTextEdit;
namespace Ui {
class TForm1;
}

// The operator's window and the owner of the tool's working state.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(const RunSettings& settings, QWidget* parent = nullptr);
  ~TForm1() override;

  // The log operation (any thread).
  void log(const std::string& line) { log_.log(line); }

  WindowEventQueue& window_queue() { return queue_; }
  ToolLog& tool_log() { return log_; }
  QPlainTextEdit* Memo1() const;
  QPlainTextEdit* Memo2() const;

 public slots:
  // Takes what the other threads produced for the window, in order (main thread).
  void drain_window_queue();

 private slots:
  void Memo1Change();
  void Memo2Change();

 private:
  void FormCreate();

  std::unique_ptr<Ui::TForm1> ui;
  const RunSettings& settings_;
  ConsoleOut console_;
  WindowEventQueue queue_;
  ToolLog log_;
};
