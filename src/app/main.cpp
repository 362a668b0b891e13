// Entry of OmbrixOta: settings from the command line, the style, the engine (engine/update_engine.h,
// which owns the run), the main window and the simulator window over it, then the event loop. A
// console run ends when the engine says so, through the main window (or at a signal).
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/console_out.h"
#include "core/remote_keys.h"
#include "engine/update_engine.h"
#include "platform/display_check.h"
#include "platform/periodic_timer.h"
#include "platform/runtime_dir.h"
#include "platform/standard_streams.h"
#include "platform/stop_signals.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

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
  // The main thread's own lines; like every writer of the run's output, they give up waiting for a
  // reader once a signal came.
  ConsoleOut out(STDOUT_FILENO, StopSignals::stopping_fd());
  ConsoleOut errors(STDERR_FILENO, StopSignals::stopping_fd());

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string console_text;
  const RunSettings settings = cmd_par(args, console_text);
  out.raw(console_text);
  // A signal that came while the echo waited for its reader ends the run before anything is opened.
  if (stop_signals.received() != 0) return leave(0);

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
      errors.raw(no_display_message(display));
      return leave(1);
    }
  }
  const PrivateRuntimeDir runtime_dir;
  QApplication app(argc, argv);
  apply_style(app);
  stop_signals.watch();

  // A message of start-up: in a box where windows can be seen, else on standard error (whole, also
  // past a NUL byte), where nothing waits for a click.
  auto show_message = [windowless, &errors](const std::string& text, QMessageBox::Icon icon) {
    if (windowless) {
      errors.line(text);
    } else {
      QMessageBox(icon, "OmbrixOta", QString::fromStdString(text)).exec();
    }
  };

  // The engine owns the run (the serial component, the packet link with its procedures and the tick
  // that steps them) and outlives both windows, which show it and hand it the operator's clicks. The
  // main window goes first: it stops the tick before anything of the windows is torn down.
  PeriodicTimer tick;
  std::unique_ptr<UpdateEngine> engine;
  std::unique_ptr<TForm2> form2;
  std::unique_ptr<TForm1> form1;
  const std::string layout_path = layout_file_path();
  try {
    engine = std::make_unique<UpdateEngine>(settings, tick);
    form1 = std::make_unique<TForm1>(settings, *engine);
    form2 = std::make_unique<TForm2>(layout_path,
                                     [&](const std::string& text) { show_message(text, QMessageBox::Information); });
  } catch (const std::exception& e) {
    std::string text;
    if (const auto* key_code = dynamic_cast<const KeyCodeError*>(&e)) {
      text = key_code_failure(*key_code, layout_path);
    } else {
      text = e.what();
      if (!text.empty() && text.back() != '.') text += '.';
    }
    show_message(text, QMessageBox::Critical);
    return leave(1);
  }
  form1->set_simulator(form2.get());

  if (!settings.args_ok) return leave(2);
  // A signal during start-up (also one that ended a message box) ends the run here.
  if (stop_signals.received() != 0) return leave(0);

  if (!console) form1->show();
  return leave(app.exec());
}
