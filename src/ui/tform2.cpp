#include "ui/tform2.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>

#include "platform/ini_file.h"
#include "platform/program_folder.h"
#include "ui/frame_placer.h"
#include "ui/image_box.h"
#include "ui/remote_renderer.h"
#include "ui_tform2.h"

namespace {

void set_text_colour(QWidget* widget, TColor colour) {
  QPalette palette = widget->palette();
  if (palette.color(QPalette::WindowText) == to_qcolor(colour)) return;
  palette.setColor(QPalette::WindowText, to_qcolor(colour));
  widget->setPalette(palette);
}

// Where the window's frame goes on the screen.
constexpr QPoint kScreenPlace(10, 10);

QFont label_font() {
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(27);
  font.setBold(true);
  return font;
}

}  // namespace

TForm2::TForm2(const std::string& layout_path, std::function<void(const std::string&)> show_message, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm2>()) {
  ui->setupUi(this);
  // Minimise and maximise only: the title bar offers no close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  setFixedSize(314, 652);
  setFont(remote_key_font());
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, to_qcolor(clMoneyGreen));
  setPalette(palette);
  setAutoFillBackground(true);

  ui->Label1->setFont(label_font());
  set_text_colour(ui->Label1, clOlive);
  ui->Label2->setFont(label_font());
  set_text_colour(ui->Label2, clLime);

  // Placed again, frame included, once the window manager has framed the window.
  new FramePlacer(this, [](const QMargins&) { return kScreenPlace; });
  // Sees the application's quit, which closes every window.
  QCoreApplication::instance()->installEventFilter(this);

  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  timer1_->setInterval(50);
  connect(timer1_, &QTimer::timeout, this, &TForm2::Timer1Timer);

  {
    // The reader lives for this load only; a KeyCodeError leaves through here.
    const std::unique_ptr<IniFile> ini = IniFile::open(layout_path);
    keys_.config_load(ini.get(), show_message);
  }
  keys_.tick_count = 0;
  keys_.last_index = -1;
  clear(BTN_GRAY);
  // Started once the table is whole, so that no tick sees a half-loaded one.
  timer1_->start();
}

TForm2::~TForm2() = default;

void TForm2::clear(int colour_state) {
  keys_.clear(colour_state);
  show_result();
  wake_timer();
}

void TForm2::command(int key_code) {
  keys_.command(key_code);
  wake_timer();
}

void TForm2::command_clear(int key_code) {
  keys_.command_clear(key_code);
  wake_timer();
}

void TForm2::key_set(int index, int colour_state) {
  keys_.key_set(index, colour_state);
  wake_timer();
}

void TForm2::wake_timer() {
  if (!timer_resting_) return;
  timer_resting_ = false;
  timer1_->start();
}

void TForm2::display() {
  paint_remote(ui->Image1->canvas(), keys_);
  ui->Image1->update();
  for (size_t i = 0; i < drawn_states_.size(); ++i) drawn_states_[i] = keys_.buttons[i].state;
  drawn_ = true;
}

bool TForm2::picture_outdated() const {
  if (!drawn_) return true;
  for (size_t i = 0; i < drawn_states_.size(); ++i) {
    if (drawn_states_[i] != keys_.buttons[i].state) return true;
  }
  return false;
}

void TForm2::FormShow() {
  move(kScreenPlace);
  display();
}

// The picture shows nothing but the keys' states, so it is drawn again only when one has changed,
// and only while the window is shown (in console mode it never is; showing it draws). The key test is
// judged on every tick. A tick that changes nothing leaves the next one nothing to change either,
// until the keys change: the timer then rests, so an idle simulator wakes nobody.
void TForm2::Timer1Timer() {
  const KeyTestState before = keys_.test_state();
  if (isVisible() && picture_outdated()) display();
  keys_.timer_judge();
  show_result();
  if (keys_.test_state() == before && !(isVisible() && picture_outdated()) && timer1_->isActive()) {
    timer1_->stop();
    timer_resting_ = true;
  }
}

const QImage& TForm2::image() const { return ui->Image1->picture(); }
ImageBox* TForm2::Image1() const { return ui->Image1; }
QLabel* TForm2::Label1() const { return ui->Label1; }
QLabel* TForm2::Label2() const { return ui->Label2; }

void TForm2::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A restore from the minimised state is spontaneous and is not a show of the window.
  if (!event->spontaneous()) FormShow();
}

// The title bar offers no close box, and a window manager's close (Alt+F4) would take the key test
// out of sight for good while it goes on: only the end of the program, when the main window closes,
// closes this window.
void TForm2::closeEvent(QCloseEvent* event) {
  if (application_quitting_) {
    event->accept();
  } else {
    event->ignore();
  }
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) application_quitting_ = true;
  return false;
}

void TForm2::show_result() {
  const QString text = QString::fromStdString(keys_.result_text);
  set_text_colour(ui->Label2, keys_.result_colour);
  if (ui->Label2->text() == text) return;
  ui->Label2->setText(text);
  ui->Label2->adjustSize();  // the label sizes itself to its text
}

std::string layout_file_path() { return program_folder() + "config/display.ini"; }
