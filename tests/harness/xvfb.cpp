#include "tests/harness/xvfb.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

Xvfb::Xvfb() {
  // -displayfd picks a free display number and writes it to the pipe once the server accepts clients.
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::abort();
  }
  std::string fd_arg = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd_arg.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                        "-noreset", nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    // The server goes with the test program, even when the test program crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp("Xvfb", const_cast<char**>(argv));
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    std::perror("cannot start Xvfb");
    std::abort();
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not report a display\n");
    std::abort();
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  // Keep the tests off any session bus or accessibility bus of the machine.
  setenv("NO_AT_BRIDGE", "1", 1);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace testing_support
