#pragma once

#include <string>
#include <vector>

#include "core/run_settings.h"

extern const char* const kContactAddress;

// The usage text, printed as it stands (it ends without a line break).
extern const std::string help_s;

// Reads the arguments that follow the program name. `console` receives, in order, what the program
// prints before any window exists: the bad-number message, the usage text, and the echo.
RunSettings cmd_par(const std::vector<std::string>& args, std::string& console);

std::string settings_echo(const RunSettings& settings);
