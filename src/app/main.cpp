// Entry of OmbrixOta: settings from the command line, the style, the engine (update_engine.h, where
// the parts of the tool are wired together), the main window and the simulator window over it, then
// the event loop.
#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "console_out.h"
#include "display_check.h"
#include "periodic_timer.h"
#include "remote_keys.h"
#include "runtime_dir.h"
#include "standard_streams.h"
#include "stop_signals.h"
#include "tform1.h"
#include "tform2.h"
#include "update_engine.h"

namespace {

void apply_style(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette = app.palette();
  const QColor amethyst(0x99, 0x66, 0xCC);
  palette.setColor(QPalette::Window, QColor(0xE8, 0xE0, 0xF0));
  palette.setColor(QPalette::Button, QColor(0xDC, 0xD0, 0xEC));
  palette.setColor(QPalette::Highlight, amethyst);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  app.setPalette(palette);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any descriptor is opened: a closed standard stream would hand its number to the next one.
  open_standard_streams();
  // A reader that goes away (`| head`) only loses the output; the run goes on to its end.
  std::signal(SIGPIPE, SIG_IGN);
  StopSignals stop_signals;
  // On every way out a signal that came during the run decides the status.
  auto leave = [&stop_signals](int status) {
    const int sig = stop_signals.received();
    return sig != 0 ? 128 + sig : status;
  };

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string console_text;
  const RunSettings settings = cmd_par(args, console_text);
  std::fwrite(console_text.data(), 1, console_text.size(), stdout);
  std::fflush(stdout);

  const bool console = !settings.g_cmd_pkt;
  // In console mode, and after a bad option, no window is ever shown: nobody could see or close a
  // message box, and no display is needed.
  const bool windowless = console || !settings.args_ok;
  if (windowless && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  if (!windowless) {
    const DisplayEnvironment display = DisplayEnvironment::from_process();
    if (display_missing(display)) {
      std::fputs(no_display_message(display).c_str(), stderr);
      return leave(1);
    }
  }
  const PrivateRuntimeDir runtime_dir;
  QApplication app(argc, argv);
  apply_style(app);
  stop_signals.watch();

  ConsoleOut errors(stderr);
  auto show_message = [windowless, &errors](const std::string& text) {
    if (windowless) {
      errors.line(text);  // whole, also past a NUL byte
    } else {
      QMessageBox::information(nullptr, "OmbrixOta", QString::fromStdString(text));
    }
  };

  // The engine (the serial component and the packet link with its procedures, driven by the tick)
  // outlives both windows, which show it and hand it the operator's clicks.
  PeriodicTimer tick;
  std::unique_ptr<UpdateEngine> engine;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  // Destroyed first on every way out: no tick runs while the windows are torn down.
  struct TickStopper {
    std::unique_ptr<UpdateEngine>& engine;
    ~TickStopper() {
      if (engine) engine->stop_tick();
    }
  } tick_stopper{engine};
  const std::string layout_path = layout_file_path();
  auto fail_startup = [&](const std::string& text) {
    if (windowless) {
      show_message(text);
    } else {
      QMessageBox::critical(nullptr, "OmbrixOta", QString::fromStdString(text));
    }
    return leave(1);
  };
  try {
    engine = std::make_unique<UpdateEngine>(settings, tick);
    form1 = std::make_unique<TForm1>(settings, *engine);
    form2 = std::make_unique<TForm2>(layout_path, show_message);
  } catch (const KeyCodeError& e) {
    return fail_startup(key_code_failure(e, layout_path));
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text.back() != '.') text += '.';
    return fail_startup(text);
  }
  form1->set_simulator(form2.get());

  if (!settings.args_ok) return leave(2);
  if (console && !form1->startup_error().empty()) {
    show_message(form1->startup_error());
    return leave(1);
  }
  // A signal during start-up (also one that ended a message box) ends the run here.
  if (stop_signals.received() != 0) return leave(0);

  if (!console) form1->show();
  return leave(app.exec());
}
