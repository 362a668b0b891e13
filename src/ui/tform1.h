#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console_out.h"
#include "firmware_image.h"
#include "link_state_machine.h"
#include "main_thread_wake.h"
#include "memo.h"
#include "packet_sender.h"
#include "periodic_timer.h"
#include "receive_path.h"
#include "reply_record.h"
#include "run_settings.h"
#include "tool_log.h"
#include "window_event_queue.h"
#include "yb_comm_device.h"

class TForm2;
namespace Ui {
class TForm1;
}

// The operator's window and the owner of the tool's working state: the serial component, the
// packet link, the firmware image, the link state machine and the tick that drives it.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  using PortLister = std::function<std::vector<std::string>()>;

  // Creating the window does the tool's set-up (FormCreate), the console start included.
  explicit TForm1(const RunSettings& settings, PortLister port_lister = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // The simulator window, once it exists; key reports and the retest go to it.
  void set_simulator(TForm2* form2);

  // The log operation (any thread).
  void log(const std::string& line) { log_.log(line); }

  // A console start whose port could not be opened: the serial component's message; empty otherwise.
  const std::string& startup_error() const { return startup_error_; }

  // Loads a firmware file as the open-file button does once a file is chosen.
  void load_firmware(const std::string& path);

  // Stops the tick; once it returns no tick runs.
  void stop_tick();

  Ui::TForm1* controls() const { return ui.get(); }
  Memo* Memo1() const;
  Memo* Memo2() const;
  YbCommDevice& comm_device() { return YbCommDevice1; }
  LinkStateMachine& link() { return machine_; }
  FirmwareStore& firmware() { return firmware_; }
  const std::vector<std::string>& com_list() const { return com_list_; }
  int timeout_base() const { return timeout_base_; }
  WindowEventQueue& window_queue() { return queue_; }

 public slots:
  // Takes what the other threads produced for the window, in order (main thread).
  void drain_window_queue();

  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  void BitBtn4Click();
  void BitBtn5Click();
  void BitBtn6Click();
  void BitBtn7Click();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void Button1Click();
  void Button2Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void Memo1Change();
  void Memo2Change();
  void Timer1Timer();
  void YbCommDevice1CommNotify(int notify_type);

 private:
  void FormCreate();
  // Centres the window, frame included, on the primary display.
  void centre_on_display();
  void centre_on_frame_once();
  void ListFromSystem();
  void FormShow();
  void FormClose();
  static void TimerProc(TForm1* form);
  void set_file_panel(const std::string& text);
  void set_port_panel(const std::string& text);
  // Panel 0 names the port that the serial component's settings name now.
  void show_port_in_use();

  std::unique_ptr<Ui::TForm1> ui;
  const RunSettings& settings_;
  PortLister port_lister_;
  std::vector<std::string> com_list_;
  std::string startup_error_;
  TForm2* form2_ = nullptr;
  class QLabel* port_panel_ = nullptr;
  class QLabel* file_panel_ = nullptr;
  QTimer Timer1;

  ConsoleOut console_;
  ConsoleOut errors_{stderr};
  MainThreadWake queue_wake_{[this] { drain_window_queue(); }};
  WindowEventQueue queue_;
  ToolLog log_;
  YbCommDevice YbCommDevice1;
  ReplyRecord reply_;
  RxResetSignal rx_reset_;
  PacketSender sender_;
  ReceivePath receiver_;
  FirmwareStore firmware_;
  LinkStateMachine machine_;
  bool centred_on_frame_ = false;
  int timeout_base_ = 200;
  unsigned timer_id = 0;
  PeriodicTimer tick_;  // last: destroyed first, so no tick outlives the parts it uses
};
