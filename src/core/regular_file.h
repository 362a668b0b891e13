#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

// A file opened for reading only if it is a regular file. Its kind is decided with stat before it is
// opened, because open() on a FIFO waits for a writer and a device may do anything at all; the open
// itself never waits (O_NONBLOCK), and what it opened must still be the file that was checked (same
// device and inode), so a file swapped in between is refused too. Paths are bytes, used as given.
class RegularFile {
 public:
  enum class Result {
    Opened,
    Missing,     // nothing at the path (or stat cannot see it)
    NotRegular,  // a FIFO, a device, a folder ..., or no longer the file that was checked
    Unreadable,  // a regular file that cannot be opened (no access)
  };

  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  Result result() const { return result_; }
  bool opened() const { return result_ == Result::Opened; }
  // The size at the time it was opened.
  off_t size() const { return size_; }

  // Reads exactly `count` bytes from where the last read stopped; false on a short read or an error.
  bool read_exact(void* buffer, size_t count);
  // The rest of the file; nothing on a read error.
  std::optional<std::string> read_all();

 private:
  int fd_ = -1;
  Result result_ = Result::Missing;
  off_t size_ = 0;
};
