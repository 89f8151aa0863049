// Standard error on POSIX systems: never a reason to end, never a number another file can take.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "shell/diagnostics.hpp"

namespace shell {

void prepare_standard_streams() noexcept {
  // Started with 2>&- (or 0, 1 closed), the first file the program or the toolkit opens would get that number
  // and our lines with it. Opened in order, each takes the lowest free number: its own.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      (void)::close(opened);
    }
  }
  // A write to a pipe nobody reads fails with EPIPE instead. GLib's sockets set the same once they are used;
  // the start-up report may come before that. Programs we start are given the default back (shell::launch).
  (void)std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace shell
