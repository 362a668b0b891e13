/*
 * Opens a path for reading only once it is checked to be a regular file, then reads it in blocking
 * chunks and can tell later whether it changed. The constructor records result_ and error_. A
 * failed open leaves fd_ at -1, so every later read gives nothing and changed_since_open reports a
 * change.
 */
#include "core/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

RegularFile::RegularFile(const std::string& path) {
  struct stat checked {};
  // An empty path stays Missing with error 0, and no system call is made.
  if (path.empty()) return;
  if (::stat(path.c_str(), &checked) != 0) {
    error_ = errno;
    return;
  }
  if (!S_ISREG(checked.st_mode)) {
    result_ = Result::NotRegular;
    return;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    error_ = errno;
    result_ = Result::Unreadable;
    return;
  }
  // A path replaced between stat and open shows another device or inode here and is refused as
  // NotRegular. status_ is reset, so size() reads 0.
  if (::fstat(fd_, &status_) != 0 || !S_ISREG(status_.st_mode) || status_.st_dev != checked.st_dev ||
      status_.st_ino != checked.st_ino) {
    ::close(fd_);
    fd_ = -1;
    status_ = {};
    result_ = Result::NotRegular;
    return;
  }
  // Only a regular file gets here, where O_NONBLOCK means nothing; reads are plain blocking reads.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  result_ = Result::Opened;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<size_t> RegularFile::read_into(void* buffer, size_t limit) {
  if (fd_ < 0) return std::nullopt;
  auto* at = static_cast<char*>(buffer);
  size_t count = 0;
  // A read may return fewer bytes than asked, so this loops. An interrupted read is retried, and a
  // return of 0 ends the loop at end of file.
  while (count < limit) {
    const ssize_t n = ::read(fd_, at + count, limit - count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    count += static_cast<size_t>(n);
  }
  return count;
}

std::optional<std::string> RegularFile::read_all() {
  std::string text;
  char chunk[65536];
  for (;;) {
    const std::optional<size_t> n = read_into(chunk, sizeof chunk);
    if (!n) return std::nullopt;
    text.append(chunk, *n);
    // A short chunk means end of file; a file of exactly 65536 bytes takes one more read, which
    // returns 0.
    if (*n < sizeof chunk) return text;
  }
}

bool RegularFile::changed_since_open() const {
  struct stat now {};
  if (fd_ < 0 || ::fstat(fd_, &now) != 0) return true;
  return file_changed(status_, now);
}

bool file_changed(const struct stat& before, const struct stat& after) {
  return before.st_dev != after.st_dev || before.st_ino != after.st_ino || before.st_size != after.st_size ||
         !same_time(before.st_mtim, after.st_mtim) || !same_time(before.st_ctim, after.st_ctim);
}
