#include "host/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {
namespace {

std::string error_text(int error) {
  std::array<char, 256> buffer{};
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  return ::strerror_r(error, buffer.data(), buffer.size());
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Both ends close on exec, so programs started meanwhile by other threads do not keep them open. Ends are kept
// above the standard descriptors so the child's dup2 of one onto 1 or 2 cannot overwrite the other.
std::expected<Pipe, int> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  for (Fd* end : {&pipe.read_end, &pipe.write_end}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(errno);
    *end = Fd(moved);
  }
  return pipe;
}

class FileActions {
 public:
  FileActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  int error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { error_ = ::posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  int error() const { return error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

// The first non-zero error code, or 0. Takes a braced list so the calls run in the order written.
int first_error(std::initializer_list<int> codes) {
  const auto* failed = std::find_if(codes.begin(), codes.end(), [](int code) { return code != 0; });
  return failed == codes.end() ? 0 : *failed;
}

// Reads both pipes until each reports end of file. On an unexpected error the pipes are simply closed: the
// child then gets EPIPE/SIGPIPE instead of blocking, and is reaped all the same.
void drain(Fd& out, Fd& err) {
  std::array<pollfd, 2> watched{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
  std::array<Fd*, 2> owners{&out, &err};
  std::array<char, 64 * 1024> sink;  // on the stack: nothing may throw between spawning and reaping
  auto open_count = [&] {
    return std::count_if(watched.begin(), watched.end(), [](const pollfd& p) { return p.fd >= 0; });
  };
  while (open_count() > 0) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t got = ::read(watched[i].fd, sink.data(), sink.size());
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      watched[i].fd = -1;  // end of file, or an error that will not go away
      owners[i]->reset();
    }
  }
  out.reset();
  err.reset();
}

std::expected<int, std::string> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace

std::expected<int, std::string> run_discarding_output(std::span<const std::string> argv) {
  if (argv.empty()) return std::unexpected(error_text(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    // An embedded NUL would silently cut the argument short.
    if (arg.find('\0') != std::string::npos) return std::unexpected(error_text(EINVAL));
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  auto out = make_pipe();
  if (!out) return std::unexpected(error_text(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(error_text(err.error()));

  FileActions actions;
  if (actions.error() != 0) return std::unexpected(error_text(actions.error()));
  // The standard descriptors come from here; every other descriptor is closed in the child whether or not
  // it was opened close-on-exec.
  int error = first_error({
      ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
      ::posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), STDOUT_FILENO),
      ::posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), STDERR_FILENO),
      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
  });
  if (error != 0) return std::unexpected(error_text(error));

  // The child starts with no blocked signals and default dispositions, whatever the UI toolkit set up here.
  SpawnAttributes attributes;
  if (attributes.error() != 0) return std::unexpected(error_text(attributes.error()));
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  error = first_error({
      ::posix_spawnattr_setsigmask(attributes.get(), &no_signals),
      ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals),
      ::posix_spawnattr_setflags(attributes.get(), static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)),
  });
  if (error != 0) return std::unexpected(error_text(error));

  pid_t pid = 0;
  // glibc reports a failed exec (program not found, not executable) here rather than in the child's status.
  error = ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  if (error != 0) return std::unexpected(error_text(error));

  // Our copies of the write ends must go, or the reads below never see end of file.
  out->write_end.reset();
  err->write_end.reset();
  drain(out->read_end, err->read_end);
  return wait_for(pid);
}

}  // namespace host
