#include "ui/tform1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>

#include "core/command_line.h"
#include "core/port_names.h"
#include "core/remote_keys.h"
#include "core/vendor_ids.h"
#include "core/window_place.h"
#include "platform/port_list.h"
#include "ui/frame_placer.h"
#include "ui/memo.h"
#include "ui/port_settings_dialog.h"
#include "ui/tform2.h"
#include "ui_tform1.h"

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
  connect(ui->ComboBox3, &QComboBox::editTextChanged, this, [this](const QString& text) {
    engine_.set_vendor_index(vendor_index_for_text(text.toStdString()).value_or(kNoVendor));
  });
  connect(ui->ComboBox3->lineEdit(), &QLineEdit::editingFinished, this, [this] { select_named_vendor(); });
  // Centred again, frame included, once the window manager has framed the window.
  new FramePlacer(this, [this](const QMargins& frame) { return centred_frame_origin(frame); });
  engine_.set_event_handler([this](const EngineEvent& event) { on_engine_event(event); });

  FormCreate();
}

TForm1::~TForm1() {
  // The tick stops before anything of the windows goes, on every way out.
  engine_.stop_tick();
  engine_.set_event_handler(nullptr);
  engine_.set_key_sink(nullptr);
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
  engine_.main_form_created();
  // The port list; the last name (the greatest) is chosen.
  ListFromSystem();
  for (const std::string& name : com_list_) ui->ComboBox1->addItem(QString::fromStdString(name));
  ui->ComboBox1->setCurrentIndex(-1);
  ui->ComboBox1->setEditText("COM");
  set_port_panel(engine_.choose_port(com_list_));
  // The reply record and the framing are set before the first tick can look at them.
  engine_.reset_link();
  ui->Memo1->setPlainText("----------Log--------");
  // From here on ticks run while start-up goes on; the console start comes last.
  engine_.start_tick();
  engine_.console_start();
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
  engine_.stop_tick();
  QApplication::quit();
}

void TForm1::Timer1Timer(int status) { QCoreApplication::exit(status); }

void TForm1::on_engine_event(const EngineEvent& event) {
  switch (event.kind) {
    case EngineEvent::Kind::LogLine:
      ui->Memo1->add_line(event.text);
      break;
    case EngineEvent::Kind::TraceLine:
      ui->Memo2->add_line(event.text);
      break;
    case EngineEvent::Kind::Progress:
      // An over-the-air count above its total shows as a full gauge.
      ui->CGauge1->setValue(std::clamp(event.value, 0, 100));
      break;
    case EngineEvent::Kind::PortState: {
      // The indicator and the two port buttons show whether the port is really open, however it
      // opened or closed.
      const bool open = event.value != 0;
      ui->Shape1->setBrushColor(open ? clGreen : clWhite);
      (open ? ui->SpeedButton1 : ui->SpeedButton2)->setChecked(true);
      break;
    }
    case EngineEvent::Kind::FileStatus:
      set_file_panel(event.text);
      break;
    case EngineEvent::Kind::Finished:
      Timer1Timer(event.value);
      break;
  }
}

void TForm1::Memo1Change() { memo_apply_limit(ui->Memo1); }
void TForm1::Memo2Change() { memo_apply_limit(ui->Memo2); }

void TForm1::set_file_panel(const std::string& text) { file_panel_->setText(QString::fromStdString(text)); }
void TForm1::set_port_panel(const std::string& text) { port_panel_->setText(QString::fromStdString(text)); }
void TForm1::show_port_in_use() { set_port_panel("CURRENT: " + engine_.port_name()); }

void TForm1::BitBtn1Click() {
  engine_.open_file([this]() -> std::optional<std::string> {
    QString path = QFileDialog::getOpenFileName(this, QString(), QString(), "bin (*.bin)");
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  });
}

std::optional<int> TForm1::select_named_vendor() {
  QComboBox* box = ui->ComboBox3;
  const std::optional<int> index = vendor_index_for_text(box->currentText().toStdString());
  if (!index) return std::nullopt;
  box->setCurrentIndex(*index);
  box->setEditText(box->itemText(*index));  // as the list writes it
  return index;
}

void TForm1::BitBtn5Click() {
  SettingsDialog(this, engine_, false);
  show_port_in_use();
}

void TForm1::BitBtn7Click() {
  if (form2_) form2_->clear(BTN_GRAY);
}

// The indicator follows the port's state (PortState): green once the port is really open, not before.
void TForm1::SpeedButton1Click() {
  if (!ui->SpeedButton1->isChecked()) return;
  const std::optional<std::string> error = engine_.open_port();
  if (!error) return;
  QMessageBox::information(this, windowTitle(), QString::fromStdString("YbCommDevice1: " + *error));
  SettingsDialog(this, engine_, true);
  show_port_in_use();
}

void TForm1::SpeedButton2Click() {
  if (ui->SpeedButton2->isChecked()) engine_.close_port();
}

void TForm1::Button1Click() { engine_.send_test_packet(ui->ComboBox2->currentIndex() + 1); }

void TForm1::Button2Click() {
  if (form2_ == nullptr) return;
  form2_->command(0x20);
  form2_->display();
}
