#include "platform/program_folder.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <vector>

std::string program_folder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      return path.substr(0, path.rfind('/') + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
  // No /proc: the toolkit's idea of it, encoded back the way it decoded it.
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/";
}
