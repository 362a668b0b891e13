// Shows the main window and the remote simulator as an operator sees them after a few steps (a
// firmware file loaded, a key pressed, some log lines) and saves the whole screen as a PNG.
//
//   windows_screenshot --out PNG [--file FIRMWARE]
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <string>

#include "run_settings.h"
#include "tform1.h"
#include "tform2.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string out = "windows.png";
  std::string firmware;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--out") {
      out = argv[i + 1];
    } else if (arg == "--file") {
      firmware = argv[i + 1];
    }
  }
  RunSettings settings;
  TForm1 form1(settings);
  TForm2 form2(layout_file_path(), [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  form1.set_simulator(&form2);
  if (!firmware.empty()) form1.load_firmware(firmware);
  form1.log("Get Version begin...");
  form1.log("Version: 102");
  form2.command(0x20);
  form1.show();
  QTimer::singleShot(800, &app, [&] {
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (!shot.save(QString::fromStdString(out))) std::fprintf(stderr, "cannot write %s\n", out.c_str());
    app.quit();
  });
  return app.exec();
}
