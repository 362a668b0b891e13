#pragma once

#include <sys/stat.h>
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
  // The errno of the stat, open or read that failed (0 for an empty path or a file of the wrong kind).
  int error() const { return error_; }
  // The size at the time it was opened. Files under /proc and the like read 0 and still have content.
  off_t size() const { return status_.st_size; }

  // Reads from where the last read stopped into `buffer`, up to `limit` bytes or the end of the
  // file, whichever comes first, and gives the count; nothing on a read error.
  std::optional<size_t> read_into(void* buffer, size_t limit);
  // The rest of the file; nothing on a read error.
  std::optional<std::string> read_all();

  // Whether the file's status now differs from that at opening (see file_changed).
  bool changed_since_open() const;

 private:
  int fd_ = -1;
  Result result_ = Result::Missing;
  int error_ = 0;
  struct stat status_ {};
};

// Whether a file was written, truncated, replaced or otherwise touched between two status records of
// it: another size, modification time or status-change time (each to the nanosecond), or another file.
bool file_changed(const struct stat& before, const struct stat& after);
