// Entry of OmbrixOta: settings from the command line, the style, the main window, the simulator
// window, then the event loop. The parts of the tool are wired together here and in TForm1.
#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "command_line.h"
#include "tform1.h"
#include "tform2.h"

namespace {

int signal_pipe[2] = {-1, -1};

// Only writes the signal number to the pipe; the event loop does the rest.
void on_signal(int sig) {
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
}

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
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string console_text;
  const RunSettings settings = cmd_par(args, console_text);
  std::fwrite(console_text.data(), 1, console_text.size(), stdout);
  std::fflush(stdout);

  const bool console = !settings.g_cmd_pkt;
  // No window is ever shown in console mode or after a bad option, so no display is needed.
  if ((console || !settings.args_ok) && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  apply_style(app);

  // In console mode nobody could see or close a message box.
  const bool windowless = console || !settings.args_ok;
  auto show_message = [windowless](const std::string& text) {
    if (windowless) {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
    } else {
      QMessageBox::information(nullptr, "OmbrixOta", QString::fromStdString(text));
    }
  };

  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  // Destroyed first on every way out: no tick runs while the windows are torn down.
  struct TickStopper {
    std::unique_ptr<TForm1>& form;
    ~TickStopper() {
      if (form) form->stop_tick();
    }
  } tick_stopper{form1};
  try {
    form1 = std::make_unique<TForm1>(settings);
    form2 = std::make_unique<TForm2>(layout_file_path(), show_message);
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text.back() != '.') text += '.';
    if (windowless) {
      show_message(text);
    } else {
      QMessageBox::critical(nullptr, "OmbrixOta", QString::fromStdString(text));
    }
    return 1;
  }
  form1->set_simulator(form2.get());

  if (!settings.args_ok) return 2;
  if (console && !form1->startup_error().empty()) {
    show_message(form1->startup_error());
    return 1;
  }

  if (socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
  }
  QSocketNotifier signal_notifier(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&signal_notifier, &QSocketNotifier::activated, [&] {
    unsigned char sig = 0;
    if (read(signal_pipe[0], &sig, 1) == 1) QCoreApplication::exit(128 + sig);
  });

  if (!console) form1->show();
  return app.exec();
}
