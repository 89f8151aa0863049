#include "host/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "host/posix/tool_guard.hpp"
#include "host/process_common.hpp"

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

// How watching a program ended: by its own end, or cut short.
enum class Watched { ended, stopped, timed_out, failed };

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
Watched watch(shell::Pipe& out, shell::Pipe& err, int ended, const Fd& wake, Clock::time_point deadline) {
  enum { kOut, kErr, kEnded, kWake };
  std::array<pollfd, 4> watched{{{static_cast<int>(out.native()), POLLIN, 0},
                                 {static_cast<int>(err.native()), POLLIN, 0},
                                 {ended, POLLIN, 0},
                                 {wake.get(), POLLIN, 0}}};
  std::array<shell::Pipe*, 2> pipes{&out, &err};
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
      pipes[i]->close();
    }
  }
  return Watched::ended;
}

}  // namespace

std::expected<int, shell::Error> run_discarding_output(std::span<const std::string> argv,
                                                       std::chrono::milliseconds timeout, std::stop_token stop) {
  const auto deadline = deadline_after(timeout);
  // Signalled when `stop` is requested; the callback goes before the descriptor it writes to.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(shell::Error{error_text(errno)});
  const std::stop_callback on_stop(stop, [&wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });
  if (stop.stop_requested() && !argv.empty()) return std::unexpected(runner::stopped_before_start(argv[0]));
  // The tool under a guard that ends whatever it starts, a setsid()'d child included (tool_guard.hpp).
  auto tool = posix::GuardedTool::start(argv);
  if (!tool) return std::unexpected(shell::Error{error_text(tool.error())});
  const Watched watched = watch(tool->output(), tool->error(), tool->ended(), wake, deadline);
  const int why = errno;
  std::optional<int> status;
  if (watched == Watched::ended) status = tool->status();
  // The call is over: whatever the tool left running goes now, or the text says it may still be there.
  if (!tool->end_everything(std::chrono::seconds(5))) return std::unexpected(runner::left_running(argv[0]));
  if (watched == Watched::ended) {
    if (status) return *status;
    return std::unexpected(runner::unwatched(argv[0], "its guard was ended from outside"));
  }
  switch (watched) {
    case Watched::stopped: return std::unexpected(runner::cut_short(argv[0], runner::Cut::stopped, timeout));
    case Watched::timed_out: return std::unexpected(runner::cut_short(argv[0], runner::Cut::timed_out, timeout));
    case Watched::failed:
    case Watched::ended: break;
  }
  return std::unexpected(runner::unwatched(argv[0], error_text(why)));
}

}  // namespace host
