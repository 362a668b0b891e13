#include "core/open_file_command.h"

namespace {

// A load under a running download would log the new file's CRC and then "Update done" as if the new
// file had gone out, so none is taken until the download has ended.
bool refused_during_download(LinkCore& link) {
  if (!link.download_running()) return false;
  link.log.view_line("A download is running: no file can be opened until it has ended");
  return true;
}

}  // namespace

void open_file_command(LinkCore& link, const std::function<std::optional<std::string>()>& choose_file,
                       const std::function<void(const std::string&)>& set_file_panel) {
  if (refused_during_download(link)) return;
  link.firmware.discard();
  std::optional<std::string> path = choose_file();
  if (!path) return;
  load_chosen_file(link, *path, set_file_panel);
}

void load_chosen_file(LinkCore& link, const std::string& path,
                      const std::function<void(const std::string&)>& set_file_panel) {
  if (refused_during_download(link)) return;
  set_file_panel(link.firmware.open_binfile(path));
}
