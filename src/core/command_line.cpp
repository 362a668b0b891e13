/*
 * Reads the arguments as option and value pairs into run settings and gathers the text printed
 * before any window exists. An unknown option adds the usage text, clears args_ok and ends the
 * reading, so later pairs keep their defaults; the settings echo is appended in every case.
 */
#include "core/command_line.h"

#include "core/text_convert.h"

const char* const kContactAddress = "support@ombrix.example";

const std::string help_s = std::string("Ombrix OTA Tool -------- ") + kContactAddress +
                           " \n       Usage:  \n\tOmbrixOta  [-gui  on/off]  [-com  int_number]  "
                           "[-file   filename_str]  [-cmd  command_str] \n      ";

std::string settings_echo(const RunSettings& s) {
  // A path, when one was given, is echoed in place of the number; "-com 3" echoes "COM = 3".
  const std::string com = s.com_path.empty() ? std::to_string(s.com_number) : s.com_path;
  std::string echo = "initial values = { \n";
  echo += "\t\tCOM = " + com + "\n";
  echo += std::string("\t\tgui = ") + (s.g_cmd_pkt ? "on" : "off") + "\n";
  echo += "\t\tfile = " + s.bin_path + "\n";
  echo += "\t\tcmd = " + s.cmd_str + "\n";
  echo += "\t}\n";
  return echo;
}

RunSettings cmd_par(const std::vector<std::string>& args, std::string& console) {
  RunSettings s;
  const size_t n = args.size();
  // Pairs only: an argument in the last place that is not a value is never looked at.
  for (size_t i = 0; n >= 2 && i + 1 < n;) {
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "-gui") {
      // Any value but "off" leaves the windows on, while -debug needs exactly "on".
      s.g_cmd_pkt = value != "off";
    } else if (option == "-debug") {
      s.debug_mode = value == "on";
    } else if (option == "-com") {
      s.com_arg = value;
      s.com_path.clear();
      // A path sets the number to 0 and a number follows a cleared path, so only the last -com
      // counts.
      if (!value.empty() && value[0] == '/') {
        s.com_number = 0;
        s.com_path = value;
      } else if (auto number = parse_int(value)) {
        s.com_number = *number;
      } else {
        console += "the COM number is wrong!\n";
        s.com_number = 0;
      }
    } else if (option == "-file") {
      s.bin_path = value;
    } else if (option == "-cmd") {
      s.cmd_str = value;
    } else {
      console += help_s;
      s.args_ok = false;
      break;
    }
    i += 2;
  }
  console += settings_echo(s);
  return s;
}
