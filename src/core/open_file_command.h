#pragma once

#include <functional>
#include <optional>
#include <string>

#include "firmware_image.h"

// The open-file button. The image is discarded before the dialog is shown, so even a cancelled
// dialog leaves none loaded; a cancelled dialog (choose_file gives nothing) loads nothing and leaves
// the file panel as it was; a chosen file is loaded and its outcome shown on the panel.
void open_file_command(FirmwareStore& store, const std::function<std::optional<std::string>()>& choose_file,
                       const std::function<void(const std::string&)>& set_file_panel);
