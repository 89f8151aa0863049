#include "host/process.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "host/process_common.hpp"
#include "shell/win32/support.hpp"

namespace host {
namespace {

using shell::win32::Handle;
using shell::win32::owned;

using shell::win32::last_error;

// Reads a pipe to its end on a thread of its own and throws the bytes away. Signals `done` when the pipe
// has ended (every writer closed it) or failed.
class Drain {
 public:
  explicit Drain(shell::Pipe& pipe)
      : pipe_(std::move(pipe)), done_(owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  ~Drain() {
    if (thread_.joinable()) thread_.join();
  }

  bool ready() const { return done_ != nullptr; }
  HANDLE done() const { return done_.get(); }

  void start() {
    thread_ = std::thread([this] {
      std::array<char, 64 * 1024> sink;
      for (;;) {
        auto got = pipe_.read_some(sink);
        if (!got || *got == 0) break;
      }
      ::SetEvent(done_.get());
    });
  }

 private:
  shell::Pipe pipe_;
  Handle done_;
  std::thread thread_;
};

// Milliseconds left until `deadline`, as WaitForMultipleObjects takes them.
DWORD left_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1));
}

}  // namespace

std::expected<int, shell::Error> run_discarding_output(std::span<const std::string> argv,
                                                       std::chrono::milliseconds timeout, std::stop_token stop) {
  Handle stopped = owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopped) return std::unexpected(last_error());
  auto child = runner::start(argv, stop);
  if (!child) return std::unexpected(child.error());
  Drain drain_out(child->output());
  Drain drain_err(child->error());
  if (!drain_out.ready() || !drain_err.ready()) return std::unexpected(last_error());
  drain_out.start();
  drain_err.start();

  std::stop_callback on_stop(stop, [&stopped] { ::SetEvent(stopped.get()); });
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout < std::chrono::hours(24 * 365)) deadline = std::chrono::steady_clock::now() + timeout;

  // Done when the tool has ended and both pipes have (a program it started may hold them open longer).
  const auto process = reinterpret_cast<HANDLE>(child->native());
  std::vector<HANDLE> pending{process, drain_out.done(), drain_err.done()};
  std::optional<shell::Error> cut;
  while (!pending.empty() && !cut) {
    std::vector<HANDLE> watched{stopped.get()};
    watched.insert(watched.end(), pending.begin(), pending.end());
    const DWORD woke =
        ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE, left_until(deadline));
    if (woke == WAIT_OBJECT_0) {
      cut = runner::cut_short(argv[0], runner::Cut::stopped, timeout);
    } else if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + watched.size()) {
      pending.erase(pending.begin() + (woke - WAIT_OBJECT_0 - 1));
    } else if (woke == WAIT_TIMEOUT) {
      cut = runner::cut_short(argv[0], runner::Cut::timed_out, timeout);
    } else {
      cut = runner::unwatched(argv[0], shell::win32::system_text(::GetLastError()));
    }
  }
  if (cut) {
    // Every process in the job ends, and with them every writer of the pipes: the drains finish.
    child->kill();
    (void)child->wait();
    return std::unexpected(std::move(*cut));
  }
  return child->wait();
}

}  // namespace host
