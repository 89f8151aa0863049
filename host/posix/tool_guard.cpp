#include "host/posix/tool_guard.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

extern char** environ;

namespace host::posix {
namespace {

// What the guard needs, made before the fork: it must not allocate.
struct Plan {
  std::vector<char*> argv;      // ends with nullptr
  int null_device = -1;         // the tool's standard input
  int output = -1, error = -1;  // the write ends of the tool's outputs
  int control = -1;             // read end: closed or written by us, the guard ends everything
  int report = -1;              // write end: the tool's wait status, once everything is reaped
  int started = -1;             // write end, close-on-exec: the errno of a failed start, or nothing
};

void write_int(int fd, int value) {
  while (::write(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// Closes every descriptor but `keep` (sorted): the guard is a copy of the whole program, and a copy of one of
// its sockets (the display's, an engine process's) would keep the other end from seeing it close.
void close_all_but(std::span<int> keep) {
  std::ranges::sort(keep);
  unsigned from = 0;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > from) (void)::syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  (void)::syscall(SYS_close_range, from, ~0U, 0);
}

// Kills every child of the guard; returns whether its list of children could be read.
bool kill_children() {
  std::array<char, 64> path{};
  // /proc/<pid>/task/<pid>/children, written without the C library's formatting.
  const char* prefix = "/proc/self/task/";
  std::size_t n = 0;
  for (const char* p = prefix; *p; ++p) path[n++] = *p;
  std::array<char, 16> digits{};
  std::size_t d = 0;
  for (auto tid = static_cast<unsigned long>(::syscall(SYS_gettid)); tid > 0 || d == 0; tid /= 10) {
    digits[d++] = static_cast<char>('0' + tid % 10);
  }
  while (d > 0) path[n++] = digits[--d];
  for (const char* p = "/children"; *p; ++p) path[n++] = *p;
  const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 4096> buffer;
  long pid = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(fd);
  return true;
}

// Kills and reaps everything below the guard. Whatever a killed process had started comes to the guard (its
// subreaper) as it dies, so this goes round until the guard has no child left.
void end_everything_below(pid_t tool) {
  for (;;) {
    const bool listed = kill_children();
    // Without the list (no /proc), the tool's own group is what can be found.
    if (!listed) ::kill(-tool, SIGKILL);
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, listed ? 0 : WNOHANG);
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped <= 0) return;  // none left (ECHILD), or none that can be found
  }
}

// The system's defaults, whatever the program set up: its handlers (whose descriptors are gone here), its
// blocked signals, its ignored SIGPIPE.
void default_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    (void)::sigaction(signal, &action, nullptr);
  }
}

[[noreturn]] void run_tool(const Plan& plan) {
  ::setpgid(0, 0);
  if (::dup2(plan.null_device, STDIN_FILENO) < 0 || ::dup2(plan.output, STDOUT_FILENO) < 0 ||
      ::dup2(plan.error, STDERR_FILENO) < 0) {
    write_int(plan.started, errno);
    ::_exit(127);
  }
  // None of our descriptors reach the tool; `started` is already close-on-exec.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 4096; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  default_signals();
  ::execvpe(plan.argv[0], plan.argv.data(), environ);
  write_int(plan.started, errno);
  ::_exit(127);
}

[[noreturn]] void run_guard(const Plan& plan) {
  default_signals();
  ::setpgid(0, 0);
  // Orphans below come to us; where the kernel cannot, the tool's group is what is ended.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const pid_t tool = ::_Fork();
  if (tool < 0) {
    write_int(plan.started, errno);
    ::_exit(127);
  }
  if (tool == 0) run_tool(plan);
  ::setpgid(tool, tool);  // also done by the tool itself: whichever runs first
  std::array<int, 2> keep{plan.control, plan.report};
  close_all_but(keep);
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, tool, 0));
  std::array<pollfd, 2> watched{{{plan.control, POLLIN, 0}, {ended, POLLIN, 0}}};
  int status = 0;
  bool tool_ended = false;
  for (;;) {
    // Without a pidfd (an old kernel), the tool's end is looked for ten times a second.
    const bool by_pidfd = ended >= 0 && !tool_ended;
    const int ready = ::poll(watched.data(), by_pidfd ? 2 : 1, by_pidfd || tool_ended ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) break;  // the call is over, or we have gone
    if (!tool_ended && ::waitpid(tool, &status, WNOHANG) == tool) {
      tool_ended = true;
      write_int(plan.report, status);
    }
  }
  end_everything_below(tool);
  ::_exit(0);
}

class Fds {
 public:
  ~Fds() {
    for (int fd : fds_) ::close(fd);
  }
  std::expected<std::pair<int, int>, int> pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
    fds_.push_back(ends[0]);
    fds_.push_back(ends[1]);
    return std::pair{ends[0], ends[1]};
  }
  int open_null() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  // Takes `fd` out of the set: its owner closes it.
  int release(int fd) {
    std::erase(fds_, fd);
    return fd;
  }

 private:
  std::vector<int> fds_;
};

// Reads the one int a guard or tool may write before its end of `fd` closes; none at the end of file.
std::optional<int> read_int(int fd) {
  int value = 0;
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&value) + got, sizeof value - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return value;
}

int shell_status(int wait_status) {
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

}  // namespace

std::expected<GuardedTool, int> GuardedTool::start(std::span<const std::string> argv) {
  if (argv.empty()) return std::unexpected(EINVAL);
  Plan plan;
  for (const std::string& arg : argv) {
    if (arg.find('\0') != std::string::npos) return std::unexpected(EINVAL);  // it would be cut short
    plan.argv.push_back(const_cast<char*>(arg.c_str()));
  }
  plan.argv.push_back(nullptr);
  Fds fds;
  auto output = fds.pipe(), error = fds.pipe(), control = fds.pipe(), report = fds.pipe(), started = fds.pipe();
  for (const auto* made : {&output, &error, &control, &report, &started}) {
    if (!*made) return std::unexpected(made->error());
  }
  plan.null_device = fds.open_null();
  if (plan.null_device < 0) return std::unexpected(errno);
  plan.output = output->second;
  plan.error = error->second;
  plan.control = control->first;
  plan.report = report->second;
  plan.started = started->second;

  const pid_t guard = ::_Fork();
  if (guard < 0) return std::unexpected(errno);
  if (guard == 0) run_guard(plan);
  ::close(fds.release(started->second));  // so that its end of file comes once the tool has started
  const std::optional<int> failed = read_int(started->first);
  GuardedTool tool(guard, fds.release(control->second), fds.release(report->first),
                   shell::Pipe(fds.release(output->first)), shell::Pipe(fds.release(error->first)));
  if (failed) return std::unexpected(*failed);  // the guard goes with `tool`
  return tool;
}

GuardedTool::GuardedTool(GuardedTool&& other) noexcept
    : guard_(std::exchange(other.guard_, -1)),
      control_(std::exchange(other.control_, -1)),
      report_(std::exchange(other.report_, -1)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      reaped_(std::exchange(other.reaped_, true)) {}

GuardedTool::~GuardedTool() {
  if (guard_ > 0 && !reaped_) (void)end_everything(std::chrono::seconds(5));
  if (control_ >= 0) ::close(control_);
  if (report_ >= 0) ::close(report_);
}

void GuardedTool::reap() {
  if (reaped_ || guard_ <= 0) return;
  int status = 0;
  while (::waitpid(guard_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool GuardedTool::end_everything(std::chrono::milliseconds bound) {
  if (reaped_ || guard_ <= 0) return true;
  if (control_ >= 0) ::close(std::exchange(control_, -1));
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, guard_, 0));
  bool done = false;
  if (ended >= 0) {
    pollfd watched{ended, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      done = ready > 0;
      break;
    }
    ::close(ended);
  }
  if (!done) ::kill(guard_, SIGKILL);  // still unreaped, so the number is still the guard's
  reap();
  return done;
}

std::optional<int> GuardedTool::status() {
  if (report_ < 0) return std::nullopt;
  const std::optional<int> status = read_int(report_);
  if (!status) return std::nullopt;
  return shell_status(*status);
}

}  // namespace host::posix
