#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "engine/update_engine.h"
#include "ui/memo.h"

class TForm2;
class QLabel;
namespace Ui {
class TForm1;
}

// The operator's window over the tool's engine: it lists the ports, hands the buttons' clicks to the
// engine and shows the engine's events (log lines, the packet trace, progress, the port's state, the
// file loaded, the end of a console run). Its handlers are calls into the engine.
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

  // Loads a firmware file as the open-file button does once a file is chosen.
  void load_firmware(const std::string& path) { engine_.load_file(path); }

  // What the engine tells the window: the engine's event handler.
  void on_engine_event(const EngineEvent& event);

  Memo* Memo1() const;
  Memo* Memo2() const;
  const std::vector<std::string>& com_list() const { return com_list_; }

 public slots:
  void BitBtn1Click();
  void BitBtn2Click() { engine_.download(); }
  void BitBtn3Click() { engine_.start_ota(); }
  void BitBtn4Click() { engine_.get_version(); }
  void BitBtn5Click();
  void BitBtn6Click() { engine_.set_vendor_id(select_named_vendor()); }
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

 private:
  void FormCreate();
  void FormShow();
  void FormClose();
  // The end of a console run: the event loop ends with the run's exit status.
  void Timer1Timer(int status);
  void ListFromSystem();
  // Where the window's frame goes to centre the window, with that frame, on the primary display.
  QPoint centred_frame_origin(const QMargins& frame) const;
  void set_file_panel(const std::string& text);
  void set_port_panel(const std::string& text);
  // Panel 0 names the port that the serial component's settings name now.
  void show_port_in_use();
  // The vendor that the vendor box's text names, selected in the box; nothing when it names none.
  std::optional<int> select_named_vendor();

  std::unique_ptr<Ui::TForm1> ui;
  const RunSettings& settings_;
  UpdateEngine& engine_;
  PortLister port_lister_;
  std::vector<std::string> com_list_;
  TForm2* form2_ = nullptr;
  QLabel* port_panel_ = nullptr;
  QLabel* file_panel_ = nullptr;
};
