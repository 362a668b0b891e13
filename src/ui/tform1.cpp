#include "tform1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>
#include <array>
#include <chrono>

#include "command_line.h"
#include "frame_placer.h"
#include "memo.h"
#include "open_file_command.h"
#include "port_list.h"
#include "port_names.h"
#include "remote_keys.h"
#include "tform2.h"
#include "ui_tform1.h"
#include "vendor_ids.h"
#include "window_place.h"

namespace {

const QColor clGreen(0, 128, 0);
const QColor clWhite(255, 255, 255);

void set_picture(QAbstractButton* button, QStyle::StandardPixmap pixmap, const char* theme_icon) {
  QIcon icon = QIcon::fromTheme(theme_icon, button->style()->standardIcon(pixmap));
  button->setIcon(icon);
  button->setIconSize(button->size() * 2 / 3);
}

}  // namespace

TForm1::TForm1(const RunSettings& settings, UpdateEngine& engine, PortLister port_lister, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>()),
      settings_(settings),
      engine_(engine),
      YbCommDevice1(engine.port()),
      port_lister_(port_lister ? std::move(port_lister) : PortLister(system_serial_ports)) {
  ui->setupUi(this);
  setWindowTitle(QString("Ombrix OTA tool_3.0(64bit)----------------") + kContactAddress);
  setFixedSize(840, 546);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

  port_panel_ = new QLabel(ui->StatusBar1);
  port_panel_->setObjectName("StatusPanel0");
  port_panel_->setFixedWidth(150);
  file_panel_ = new QLabel(ui->StatusBar1);
  file_panel_->setObjectName("StatusPanel1");
  // The last panel also takes the rest of the bar, so a long file path stays readable.
  file_panel_->setMinimumWidth(50);
  ui->StatusBar1->addWidget(port_panel_);
  ui->StatusBar1->addWidget(file_panel_, 1);

  set_picture(ui->BitBtn5, QStyle::SP_FileDialogDetailedView, "preferences-system");
  set_picture(ui->SpeedButton1, QStyle::SP_MediaPlay, "network-connect");
  set_picture(ui->SpeedButton2, QStyle::SP_MediaStop, "network-disconnect");
  set_picture(ui->BitBtn1, QStyle::SP_DialogOpenButton, "document-open");
  set_picture(ui->BitBtn2, QStyle::SP_ArrowDown, "go-down");
  set_picture(ui->BitBtn3, QStyle::SP_BrowserReload, "system-software-update");
  set_picture(ui->BitBtn4, QStyle::SP_MessageBoxInformation, "help-about");
  set_picture(ui->BitBtn6, QStyle::SP_DialogApplyButton, "document-edit");

  ui->ComboBox1->setEditText("COM");
  ui->ComboBox2->setCurrentIndex(0);
  // The box never gains an item: the vendor is always one of the list's.
  ui->ComboBox3->setInsertPolicy(QComboBox::NoInsert);
  ui->ComboBox3->setCurrentIndex(-1);
  ui->ComboBox3->setEditText("Cisco");
  // The closed box keeps its width; the list, once dropped down, shows every vendor whole.
  QAbstractItemView* vendor_list = ui->ComboBox3->view();
  vendor_list->setMinimumWidth(vendor_list->sizeHintForColumn(0) + 2 * vendor_list->frameWidth());

  connect(ui->Memo1, &QPlainTextEdit::textChanged, this, &TForm1::Memo1Change);
  connect(ui->Memo2, &QPlainTextEdit::textChanged, this, &TForm1::Memo2Change);
  connect(ui->BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
  connect(ui->BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
  connect(ui->BitBtn3, &QPushButton::clicked, this, &TForm1::BitBtn3Click);
  connect(ui->BitBtn4, &QPushButton::clicked, this, &TForm1::BitBtn4Click);
  connect(ui->BitBtn5, &QPushButton::clicked, this, &TForm1::BitBtn5Click);
  connect(ui->BitBtn6, &QPushButton::clicked, this, &TForm1::BitBtn6Click);
  connect(ui->BitBtn7, &QPushButton::clicked, this, &TForm1::BitBtn7Click);
  connect(ui->SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
  connect(ui->SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
  connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  // The machine takes the vendor that the box shows, typed or chosen, at every keystroke; Enter or
  // leaving the box selects the vendor that the text names.
  connect(ui->ComboBox3, &QComboBox::editTextChanged, this, &TForm1::vendor_text_changed);
  connect(ui->ComboBox3->lineEdit(), &QLineEdit::editingFinished, this, [this] { select_named_vendor(); });
  vendor_text_changed(ui->ComboBox3->currentText());
  // The indicator and the two port buttons show whether the port is really open, however it
  // opened or closed.
  connect(&YbCommDevice1, &YbCommDevice::ActiveChanged, this, [this](bool active) {
    ui->Shape1->setBrushColor(active ? clGreen : clWhite);
    (active ? ui->SpeedButton1 : ui->SpeedButton2)->setChecked(true);
  });
  // Centred again, frame included, once the window manager has framed the window.
  new FramePlacer(this, [this](const QMargins& frame) { return centred_frame_origin(frame); });
  engine_.set_window_events_handler([this] { drain_window_queue(); });
  connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  Timer1.start(10);

  FormCreate();
}

TForm1::~TForm1() {
  stop_tick();
  engine_.set_window_events_handler(nullptr);
  // The controls outlive this part of the window, and the vendor box still signals as it goes (its
  // focus leaves with the window).
  ui->ComboBox3->disconnect(this);
  ui->ComboBox3->lineEdit()->disconnect(this);
}

void TForm1::set_simulator(TForm2* form2) {
  form2_ = form2;
  engine_.set_key_sink(form2);
}

Memo* TForm1::Memo1() const { return ui->Memo1; }
Memo* TForm1::Memo2() const { return ui->Memo2; }

void TForm1::FormCreate() {
  // Centred on the primary display, each axis by itself (again once the frame is known).
  move(centred_frame_origin(QMargins()));
  // Debug-only controls; outside debug mode the log takes their room.
  if (!settings_.debug_mode) {
    ui->Memo2->setVisible(false);
    ui->ComboBox1->setVisible(false);
    ui->ComboBox2->setVisible(false);
    ui->Button1->setVisible(false);
    const QRect group = ui->GroupBox2->contentsRect();
    ui->Memo1->setGeometry(2, 15, group.width() - 4, ui->StatusBar1->y() - 15);
  }
  engine_.console().line("MainForm created!");
  // The port list; the last name (the greatest) is chosen.
  ListFromSystem();
  for (const std::string& name : com_list_) ui->ComboBox1->addItem(QString::fromStdString(name));
  ui->ComboBox1->setCurrentIndex(-1);
  ui->ComboBox1->setEditText("COM");
  if (com_list_.empty()) {
    set_port_panel("NO COM!!");
  } else {
    YbCommDevice1.setPortName(QString::fromStdString(com_list_.back()));
    show_port_in_use();
  }
  // The reply record and the framing are set before the first tick can look at them.
  engine_.link().reset();
  ui->Memo1->setPlainText("----------Log--------");
  // From here on ticks run while start-up goes on.
  timer_id = engine_.start_tick([this] { TimerProc(this); }) ? 1 : 0;
  startup_error_ = engine_.console_start(com_list_, [this](const std::string& text) { set_file_panel(text); });
}

QPoint TForm1::centred_frame_origin(const QMargins& frame) const {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return pos();
  const QSize display = screen->geometry().size();
  const QSize outer = size().grownBy(frame);
  const WindowOrigin origin = centred_window_origin(display.width(), display.height(), outer.width(), outer.height());
  return {origin.left, origin.top};
}

void TForm1::ListFromSystem() { com_list_ = sort_port_names(port_lister_()); }

void TForm1::TimerProc(TForm1* form) { form->state_proce(); }

void TForm1::stop_tick() {
  if (timer_id != 0) {
    engine_.stop_tick();
    timer_id = 0;
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm1::FormShow() {
  if (form2_ == nullptr) return;
  form2_->show();
  form2_->display();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Enter that no control took (the memos take it as a line break): the focused push button takes it,
  // else the window's default button.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  auto* focused = qobject_cast<QPushButton*>(focusWidget());
  (focused != nullptr ? focused : ui->BitBtn7)->click();
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  stop_tick();
  QApplication::quit();
}

void TForm1::Timer1Timer() {
  const std::optional<int> status = engine_.console_end();
  if (!status) return;
  Timer1.stop();
  QCoreApplication::exit(*status);
}

void TForm1::drain_window_queue() {
  for (WindowEvent& event : engine_.window_queue().take_all()) {
    switch (event.kind) {
      case WindowEvent::Kind::Memo1Line:
        ui->Memo1->add_line(event.text);
        break;
      case WindowEvent::Kind::Memo2Line:
        ui->Memo2->add_line(event.text);
        break;
      case WindowEvent::Kind::Gauge:
        // An over-the-air count above its total shows as a full gauge.
        ui->CGauge1->setValue(std::clamp(event.value, 0, 100));
        break;
    }
  }
}

void TForm1::Memo1Change() { memo_apply_limit(ui->Memo1); }
void TForm1::Memo2Change() { memo_apply_limit(ui->Memo2); }

void TForm1::load_firmware(const std::string& path) {
  load_chosen_file(engine_.link(), path, [this](const std::string& text) { set_file_panel(text); });
}

void TForm1::set_file_panel(const std::string& text) { file_panel_->setText(QString::fromStdString(text)); }
void TForm1::set_port_panel(const std::string& text) { port_panel_->setText(QString::fromStdString(text)); }
void TForm1::show_port_in_use() { set_port_panel("CURRENT: " + YbCommDevice1.PortName().toStdString()); }

void TForm1::BitBtn1Click() {
  open_file_command(
      engine_.link(),
      [this]() -> std::optional<std::string> {
        QString path = QFileDialog::getOpenFileName(this, QString(), QString(), "bin (*.bin)");
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
      },
      [this](const std::string& text) { set_file_panel(text); });
}

void TForm1::BitBtn2Click() {
  if (!YbCommDevice1.Active()) return;
  if (!engine_.firmware().bin_loaded()) {
    engine_.log().memo1("you must open a file first!");
    return;
  }
  engine_.machine().start(ST_BEGIN_UPDATE);
}

void TForm1::BitBtn3Click() {
  if (YbCommDevice1.Active()) engine_.machine().start(ST_BEGIN_OTA);
}

void TForm1::BitBtn4Click() {
  if (YbCommDevice1.Active()) engine_.machine().start(ST_BEGIN_VERSION);
}

void TForm1::BitBtn6Click() {
  if (!YbCommDevice1.Active()) return;
  // The ID written is the one the box shows: a text that names no vendor starts nothing.
  if (!select_named_vendor()) {
    log(kChooseVendorLine);
    return;
  }
  engine_.machine().start(ST_BEGIN_VENDOR_ID);
}

void TForm1::vendor_text_changed(const QString& text) {
  engine_.machine().set_vendor_index(vendor_index_for_text(text.toStdString()).value_or(kNoVendor));
}

bool TForm1::select_named_vendor() {
  QComboBox* box = ui->ComboBox3;
  const std::optional<int> index = vendor_index_for_text(box->currentText().toStdString());
  if (!index) return false;
  box->setCurrentIndex(*index);
  box->setEditText(box->itemText(*index));  // as the list writes it
  return true;
}

void TForm1::BitBtn5Click() {
  YbCommDevice1.SettingsDialog(this, false);
  show_port_in_use();
}

void TForm1::BitBtn7Click() {
  if (form2_) form2_->clear(BTN_GRAY);
}

// The indicator turns green through ActiveChanged once the port is really open, not before.
void TForm1::SpeedButton1Click() {
  if (!ui->SpeedButton1->isChecked()) return;
  try {
    YbCommDevice1.setActive(true);
    ui->Shape1->setBrushColor(clGreen);
  } catch (const std::exception& e) {
    QMessageBox::information(this, windowTitle(), QString("YbCommDevice1: ") + e.what());
    YbCommDevice1.SettingsDialog(this, true);
    show_port_in_use();
    ui->Shape1->setBrushColor(YbCommDevice1.Active() ? clGreen : clWhite);
  }
}

void TForm1::SpeedButton2Click() {
  if (!ui->SpeedButton2->isChecked()) return;
  engine_.close_port();
  ui->Shape1->setBrushColor(clWhite);
}

void TForm1::Button1Click() {
  static const std::array<uint8_t, 8> payload = {0, 1, 2, 3, 4, 5, 6, 7};
  send_pkt(ui->ComboBox2->currentIndex() + 1, payload.data(), 5, 0, 0);
}

void TForm1::Button2Click() {
  if (form2_ == nullptr) return;
  form2_->command(0x20);
  form2_->display();
}
