#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memo.h"
#include "run_settings.h"
#include "update_engine.h"

class TForm2;
namespace Ui {
class TForm1;
}

// The operator's window over the tool's engine: it lists and chooses the port, hands the buttons'
// clicks to the engine and shows what the engine reports (log lines, progress, the port's state).
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  using PortLister = std::function<std::vector<std::string>()>;

  // Creating the window does the tool's set-up (FormCreate), the console start included. The engine
  // outlives the window.
  TForm1(const RunSettings& settings, UpdateEngine& engine, PortLister port_lister = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // The simulator window, once it exists; key reports and the retest go to it.
  void set_simulator(TForm2* form2);

  // The log operation (any thread).
  void log(const std::string& line) { engine_.log().log(line); }
  // Builds one packet and writes it to the open port (any thread).
  void send_pkt(int type, const uint8_t* payload, int len, uint32_t p1, uint32_t p2) {
    engine_.link().sender.send_pkt(type, payload, len, p1, p2);
  }
  // One step of the link state machine (tick thread).
  void state_proce() { engine_.machine().state_proce(); }

  // A console start whose port could not be opened: the serial component's message; empty otherwise.
  const std::string& startup_error() const { return startup_error_; }

  // Loads a firmware file as the open-file button does once a file is chosen.
  void load_firmware(const std::string& path);

  // Stops the tick; once it returns no tick runs.
  void stop_tick();

  UpdateEngine& engine() { return engine_; }
  YbCommDevice& comm_device() { return YbCommDevice1; }
  Memo* Memo1() const;
  Memo* Memo2() const;
  const std::vector<std::string>& com_list() const { return com_list_; }

 public slots:
  // Takes what the tick and the other parts produced for the window, in order (main thread).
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
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void Memo1Change();
  void Memo2Change();
  void Timer1Timer();

 private:
  void FormCreate();
  // Where the window's frame goes to centre the window, with that frame, on the primary display.
  QPoint centred_frame_origin(const QMargins& frame) const;
  void ListFromSystem();
  void FormShow();
  void FormClose();
  static void TimerProc(TForm1* form);
  void set_file_panel(const std::string& text);
  void set_port_panel(const std::string& text);
  // Panel 0 names the port that the serial component's settings name now.
  void show_port_in_use();
  void vendor_text_changed(const QString& text);
  // Selects the vendor that the vendor box's text names; false when it names none.
  bool select_named_vendor();

  std::unique_ptr<Ui::TForm1> ui;
  const RunSettings& settings_;
  UpdateEngine& engine_;
  YbCommDevice& YbCommDevice1;  // the engine's serial component
  PortLister port_lister_;
  std::vector<std::string> com_list_;
  std::string startup_error_;
  TForm2* form2_ = nullptr;
  class QLabel* port_panel_ = nullptr;
  class QLabel* file_panel_ = nullptr;
  QTimer Timer1;
  unsigned timer_id = 0;
};
