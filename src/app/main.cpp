// Entry of OmbrixOta: settings from the command line, then the two windows, then the event loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "tform1.h"
#include "tform2.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string console;
  const RunSettings settings = cmd_par(args, console);
  std::fwrite(console.data(), 1, console.size(), stdout);
  std::fflush(stdout);

  // No window is ever shown in console mode or after a bad option, so no display is needed.
  if ((!settings.g_cmd_pkt || !settings.args_ok) && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);

  TForm1 form1(settings);
  TForm2 form2;
  if (!settings.args_ok) return 2;
  if (settings.g_cmd_pkt) form1.show();
  return app.exec();
}
