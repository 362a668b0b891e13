#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

RegularFile::RegularFile(const std::string& path) {
  struct stat checked {};
  if (path.empty() || ::stat(path.c_str(), &checked) != 0) return;
  if (!S_ISREG(checked.st_mode)) {
    result_ = Result::NotRegular;
    return;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    result_ = Result::Unreadable;
    return;
  }
  struct stat opened {};
  if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != checked.st_dev ||
      opened.st_ino != checked.st_ino) {
    ::close(fd_);
    fd_ = -1;
    result_ = Result::NotRegular;
    return;
  }
  // Only a regular file gets here, where O_NONBLOCK means nothing; reads are plain blocking reads.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  size_ = opened.st_size;
  result_ = Result::Opened;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::read_exact(void* buffer, size_t count) {
  if (fd_ < 0) return false;
  auto* at = static_cast<char*>(buffer);
  while (count > 0) {
    const ssize_t n = ::read(fd_, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> RegularFile::read_all() {
  if (fd_ < 0) return std::nullopt;
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
}
