// Shows the remote simulator with a layout file, optionally presses some keys, and saves the window
// as a PNG. Used to look at the layout as an operator sees it.
//
//   simulator_screenshot --layout FILE --out PNG [--press CODES] [--light CODES] [--retest]
//
// CODES is a comma-separated list of key codes (0x15, $15, 21). --press reports them as key presses
// (recorded for the key test), --light as light-only reports; after them two timer ticks run, so a
// press of the final key shows the test result.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "core/remote_keys.h"
#include "core/text_convert.h"
#include "ui/tform2.h"

namespace {

std::vector<int> parse_codes(const std::string& list) {
  std::vector<int> codes;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) codes.push_back(StrToInt(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return codes;
}

int usage() {
  std::fprintf(stderr,
               "usage: simulator_screenshot --layout FILE --out PNG [--press CODES] [--light CODES] [--retest]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string layout = layout_file_path();
  std::string out = "simulator.png";
  std::vector<int> press;
  std::vector<int> light;
  bool retest = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const bool has_value = i + 1 < argc;
      if (arg == "--layout" && has_value) {
        layout = argv[++i];
      } else if (arg == "--out" && has_value) {
        out = argv[++i];
      } else if (arg == "--press" && has_value) {
        press = parse_codes(argv[++i]);
      } else if (arg == "--light" && has_value) {
        light = parse_codes(argv[++i]);
      } else if (arg == "--retest") {
        retest = true;
      } else {
        return usage();
      }
    }

    TForm2 form(layout, [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    form.Timer1()->stop();  // ticks are run by hand below, so the picture does not depend on timing
    if (retest) form.clear(BTN_GRAY);
    for (int code : light) form.command_clear(code);
    for (int code : press) form.command(code);
    form.Timer1Timer();
    form.Timer1Timer();
    form.show();
    // Let the window reach the screen before grabbing it.
    QTimer::singleShot(300, &app, [&] { app.quit(); });
    app.exec();
    form.display();
    if (!form.grab().save(QString::fromStdString(out), "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", out.c_str());
      return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
