#include "tform1.h"

#include <QMetaObject>
#include <QPlainTextEdit>

#include "memo.h"
#include "ui_tform1.h"

TForm1::TForm1(const RunSettings& settings, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), settings_(settings), log_(settings, queue_, console_) {
  ui->setupUi(this);
  connect(ui->Memo1, &QPlainTextEdit::textChanged, this, &TForm1::Memo1Change);
  connect(ui->Memo2, &QPlainTextEdit::textChanged, this, &TForm1::Memo2Change);
  // The wake carries no data: the lines themselves pass through the queue's own lock.
  queue_.set_wake([this] { QMetaObject::invokeMethod(this, "drain_window_queue", Qt::QueuedConnection); });
  FormCreate();
}

TForm1::~TForm1() { queue_.set_wake(nullptr); }

QPlainTextEdit* TForm1::Memo1() const { return ui->Memo1; }
QPlainTextEdit* TForm1::Memo2() const { return ui->Memo2; }

void TForm1::FormCreate() {
  console_.line("MainForm created!");
  ui->Memo1->setPlainText("----------Log--------");
}

void TForm1::drain_window_queue() {
  for (WindowEvent& event : queue_.take_all()) {
    switch (event.kind) {
      case WindowEvent::Kind::Memo1Line:
        memo_add_line(ui->Memo1, event.text);
        break;
      case WindowEvent::Kind::Memo2Line:
        memo_add_line(ui->Memo2, event.text);
        break;
      case WindowEvent::Kind::Gauge:
        break;
    }
  }
}

void TForm1::Memo1Change() { memo_apply_limit(ui->Memo1); }
void TForm1::Memo2Change() { memo_apply_limit(ui->Memo2); }
