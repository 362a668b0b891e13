// Shows the main window and the remote simulator as an operator sees them after a few steps (a
// firmware file loaded, a key pressed, some log lines) and saves the whole screen as a PNG. Prints
// where each window's frame is on the display.
//
//   windows_screenshot --out PNG [--file FIRMWARE] [--framed]
//
// --framed: a window manager runs; the picture waits until it has framed both windows.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <string>

#include "core/run_settings.h"
#include "engine/update_engine.h"
#include "platform/periodic_timer.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string out = "windows.png";
  std::string firmware;
  bool framed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--framed") {
      framed = true;
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--file" && i + 1 < argc) {
      firmware = argv[++i];
    }
  }
  RunSettings settings;
  PeriodicTimer tick;
  UpdateEngine engine(settings, tick);
  TForm1 form1(settings, engine);
  TForm2 form2(layout_file_path(), [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  form1.set_simulator(&form2);
  if (!firmware.empty()) form1.load_firmware(firmware);
  form1.Memo1()->add_line("Get Version begin...");
  form1.Memo1()->add_line("Version: 102");
  form2.command(0x20);
  form1.show();
  QElapsedTimer shown;
  shown.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    const bool has_frame = form1.frameGeometry().size() != form1.size() && form2.frameGeometry().size() != form2.size();
    // Time to paint; with a window manager, time to frame the window and for the window to move.
    if (shown.elapsed() < 800 || (framed && !has_frame && shown.elapsed() < 10000)) return;
    poll.stop();
    QTimer::singleShot(framed ? 500 : 0, &app, [&] {
      const QSize display = QGuiApplication::primaryScreen()->geometry().size();
      for (const QWidget* window : {static_cast<QWidget*>(&form1), static_cast<QWidget*>(&form2)}) {
        const QRect frame = window->frameGeometry();
        const QRect inside = window->geometry();
        std::printf("%s: frame %d,%d %dx%d, inside %d,%d %dx%d, display %dx%d\n",
                    window == &form1 ? "main window" : "simulator", frame.x(), frame.y(), frame.width(), frame.height(),
                    inside.x(), inside.y(), inside.width(), inside.height(), display.width(), display.height());
        if (framed && frame.size() == inside.size()) std::printf("no window manager framed the window\n");
      }
      QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
      if (!shot.save(QString::fromStdString(out))) std::fprintf(stderr, "cannot write %s\n", out.c_str());
      app.quit();
    });
  });
  poll.start(50);
  return app.exec();
}
