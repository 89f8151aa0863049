#include "host/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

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

// How watching a program ended: by its own end, or cut short.
enum class Watched { ended, stopped, timed_out, failed };

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// The point in time `timeout` from now; one too far off to be written down means never.
Clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (timeout >= room) return Clock::time_point::max();
  return now + std::max(timeout, std::chrono::milliseconds(0));
}

// What poll() takes: milliseconds until the deadline, rounded up so the wake-up is not early; -1 for never.
int poll_timeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// Reads both pipes until each reports end of file and waits for the program's end, whichever comes last,
// unless the deadline passes or `wake` is signalled first. On a read error a pipe is simply closed: the
// program then gets EPIPE/SIGPIPE instead of blocking. The program is not reaped here. Cannot throw.
Watched watch(Fd& out, Fd& err, const Fd& ended, const Fd& wake, Clock::time_point deadline) {
  enum { kOut, kErr, kEnded, kWake };
  std::array<pollfd, 4> watched{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {ended.get(), POLLIN, 0},
                                 {wake.get(), POLLIN, 0}}};
  std::array<Fd*, 2> pipes{&out, &err};
  std::array<char, 64 * 1024> sink;  // on the stack: nothing may throw between spawning and reaping
  while (watched[kOut].fd >= 0 || watched[kErr].fd >= 0 || watched[kEnded].fd >= 0) {
    const int ready = ::poll(watched.data(), watched.size(), poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Watched::failed;
    }
    if (watched[kWake].revents != 0) return Watched::stopped;
    // Checked on every round: a talkative program keeps poll() busy.
    if (Clock::now() >= deadline) return Watched::timed_out;
    if (watched[kEnded].revents != 0) watched[kEnded].fd = -1;
    for (std::size_t i : {kOut, kErr}) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t got = ::read(watched[i].fd, sink.data(), sink.size());
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      watched[i].fd = -1;  // end of file, or an error that will not go away
      pipes[i]->reset();
    }
  }
  return Watched::ended;
}

std::expected<int, shell::Error> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(shell::Error{error_text(errno)});
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// Kills the program's whole group while the program is still unreaped, so the group's number cannot have been
// given to anyone else, then reaps the program.
void end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  (void)wait_for(pid);
}

}  // namespace

std::expected<int, shell::Error> run_discarding_output(std::span<const std::string> argv,
                                                      std::chrono::milliseconds timeout, std::stop_token stop) {
  const auto deadline = deadline_after(timeout);
  if (argv.empty()) return std::unexpected(shell::Error{error_text(EINVAL)});
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    // An embedded NUL would silently cut the argument short.
    if (arg.find('\0') != std::string::npos) return std::unexpected(shell::Error{error_text(EINVAL)});
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  auto out = make_pipe();
  if (!out) return std::unexpected(shell::Error{error_text(out.error())});
  auto err = make_pipe();
  if (!err) return std::unexpected(shell::Error{error_text(err.error())});
  // Signalled when `stop` is requested; the callback goes before the descriptor it writes to.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(shell::Error{error_text(errno)});
  const std::stop_callback on_stop(stop, [&wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });

  FileActions actions;
  if (actions.error() != 0) return std::unexpected(shell::Error{error_text(actions.error())});
  // The standard descriptors come from here; every other descriptor is closed in the child whether or not
  // it was opened close-on-exec.
  int error = first_error({
      ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
      ::posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), STDOUT_FILENO),
      ::posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), STDERR_FILENO),
      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
  });
  if (error != 0) return std::unexpected(shell::Error{error_text(error)});

  // The child starts with no blocked signals and default dispositions, whatever the UI toolkit set up here,
  // and leads a process group of its own, so that it can be ended together with whatever it starts.
  SpawnAttributes attributes;
  if (attributes.error() != 0) return std::unexpected(shell::Error{error_text(attributes.error())});
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  error = first_error({
      ::posix_spawnattr_setsigmask(attributes.get(), &no_signals),
      ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals),
      ::posix_spawnattr_setpgroup(attributes.get(), 0),
      ::posix_spawnattr_setflags(attributes.get(),
                                 static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP)),
  });
  if (error != 0) return std::unexpected(shell::Error{error_text(error)});

  if (stop.stop_requested()) return std::unexpected(shell::Error{fmt::format("{} was stopped before it started", argv[0])});
  pid_t pid = 0;
  // glibc reports a failed exec (program not found, not executable) here rather than in the child's status.
  error = ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  if (error != 0) return std::unexpected(shell::Error{error_text(error)});

  // Our copies of the write ends must go, or the reads never see end of file.
  out->write_end.reset();
  err->write_end.reset();
  // Readable once the program has ended; it stays unreaped until wait_for.
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  const Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (ended.get() < 0) {
    const int why = errno;
    end_group(pid);
    return std::unexpected(shell::Error{error_text(why)});
  }
  const Watched watched = watch(out->read_end, err->read_end, ended, wake, deadline);
  if (watched == Watched::ended) return wait_for(pid);
  const int why = errno;
  end_group(pid);
  switch (watched) {
    case Watched::stopped:
      return std::unexpected(shell::Error{fmt::format("{} was stopped before it ended", argv[0])});
    case Watched::timed_out:
      return std::unexpected(shell::Error{fmt::format("{} did not end within {} and was ended, with every process it started",
                                         argv[0], describe_limit(timeout))});
    case Watched::failed:
    case Watched::ended:
      break;
  }
  return std::unexpected(shell::Error{fmt::format("{} could not be watched ({}) and was ended", argv[0], error_text(why))});
}

}  // namespace host
