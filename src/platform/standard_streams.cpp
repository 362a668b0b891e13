#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: those below it are open by now.
    const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd == fd) continue;
    // Without it the log could end up on the serial line; better no run at all.
    if (null_fd < 0 || ::dup2(null_fd, fd) != fd) ::_exit(1);
    ::close(null_fd);
  }
}
