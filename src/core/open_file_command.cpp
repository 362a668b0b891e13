#include "open_file_command.h"

void open_file_command(FirmwareStore& store, const std::function<std::optional<std::string>()>& choose_file,
                       const std::function<void(const std::string&)>& set_file_panel) {
  store.discard();
  std::optional<std::string> path = choose_file();
  if (!path) return;
  set_file_panel(store.open_binfile(*path));
}
