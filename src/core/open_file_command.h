#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/link_core.h"

// The open-file button. While a download runs the button opens nothing and changes nothing (the
// download keeps the image it started with, the image stays loaded, the panel keeps its text): the log
// view gets a line that says so, and no dialog comes up. Otherwise the image is discarded before the
// dialog is shown, so even a cancelled dialog leaves none loaded; a cancelled dialog (choose_file
// gives nothing) loads nothing and leaves the file panel as it was; a chosen file is loaded as
// load_chosen_file does.
void open_file_command(LinkCore& link, const std::function<std::optional<std::string>()>& choose_file,
                       const std::function<void(const std::string&)>& set_file_panel);

// A file chosen for the image: loaded and its outcome shown on the panel, or refused as above while a
// download runs.
void load_chosen_file(LinkCore& link, const std::string& path,
                      const std::function<void(const std::string&)>& set_file_panel);
