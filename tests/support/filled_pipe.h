#pragma once

// A pipe that stands for a reader who has stalled: as small as the system allows and full, or full
// but for a given room, so that a writer's next write waits.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

// Makes the pipe of `write_fd` one page and fills it with '.' but for `room` bytes; gives the number
// of filler bytes. One byte at a time: the bytes share one page, to which later writes are added as
// long as they fit. The descriptor's flags stay as they were (whoever shares it must block, not fail).
inline size_t fill_pipe(int write_fd, size_t room = 0) {
  fcntl(write_fd, F_SETPIPE_SZ, 4096);
  const size_t capacity = static_cast<size_t>(std::max(fcntl(write_fd, F_GETPIPE_SZ), 0));
  const int flags = fcntl(write_fd, F_GETFL);
  fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
  size_t filled = 0;
  const char byte = '.';
  while (filled + room < capacity && ::write(write_fd, &byte, 1) == 1) ++filled;
  fcntl(write_fd, F_SETFL, flags);
  return filled;
}

// Whether the pipe whose reading end is `read_fd` holds all it can: a writer's next write waits.
inline bool pipe_full(int read_fd) {
  int held = 0;
  const int capacity = fcntl(read_fd, F_GETPIPE_SZ);
  return read_fd >= 0 && capacity > 0 && ioctl(read_fd, FIONREAD, &held) == 0 && held >= capacity;
}
