#include "tests/harness/shaped_link.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor when it goes; -1 holds none.
struct Closing {
  explicit Closing(int descriptor) : fd(descriptor) {}
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;
  ~Closing() {
    if (fd >= 0) close(fd);
  }
  int get() const { return fd; }
  int fd;
};

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Pieces small enough that a slow link releases its bytes as a stream, not in bursts.
constexpr std::size_t kSegment = 1400;
// Bytes held per direction before the relay stops reading: the sender then feels the link's back-pressure.
constexpr std::size_t kHeld = 1 << 20;

// One direction of a relayed connection: bytes read from `from` are released to `to` once the link has had
// the time to carry them (bandwidth) and they have crossed it (delay). An empty piece stands for the end.
struct Direction {
  Direction(int source, int sink, std::uint64_t bytes_per_second, std::chrono::microseconds crossing)
      : from(source), to(sink), rate(bytes_per_second), delay(crossing) {}
  int from, to;
  std::uint64_t rate;
  std::chrono::microseconds delay;
  Clock::time_point link_free{};
  std::deque<std::pair<Clock::time_point, std::string>> pieces;
  std::size_t written = 0;  // of the first piece
  std::size_t held = 0;
  bool read_end = false;  // `from` has ended; its end is queued
  bool done = false;      // the end has been passed on

  void queue(std::string bytes, Clock::time_point now) {
    auto start = std::max(link_free, now);
    if (rate > 0) start += std::chrono::microseconds(bytes.size() * 1'000'000 / rate);
    link_free = start;
    held += bytes.size();
    pieces.emplace_back(start + delay, std::move(bytes));
  }
  bool due(Clock::time_point now) const { return !pieces.empty() && pieces.front().first <= now; }
  bool wants_input() const { return !read_end && held < kHeld; }
};

}  // namespace

struct ShapedLink::Impl {
  Closing listener{-1};
  Closing stop{eventfd(0, EFD_CLOEXEC)};
  LinkMode mode;
  std::uint16_t port = 0, target = 0;
  LinkShape shape;
  std::atomic<std::size_t> accepted{0};
  std::mutex lock;
  std::vector<std::thread> threads;  // the listener's and one per relayed connection
  std::vector<std::unique_ptr<Closing>> stalled;
  std::vector<Clock::time_point> accept_times;  // under `lock`

  void listen_loop() {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      auto client = std::make_unique<Closing>(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client->get() < 0) continue;
      {
        std::lock_guard guard(lock);
        accept_times.push_back(Clock::now());
      }
      ++accepted;
      switch (mode) {
        case LinkMode::stall: {
          std::lock_guard guard(lock);
          stalled.push_back(std::move(client));
          break;
        }
        case LinkMode::reset: {
          linger now{1, 0};  // closing with a zero linger sends a reset, not an orderly end
          setsockopt(client->get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
          break;
        }
        case LinkMode::relay: {
          std::lock_guard guard(lock);
          threads.emplace_back([this, fd = std::move(client)] { relay(*fd); });
          break;
        }
      }
    }
  }

  void relay(const Closing& client) {
    Closing server(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopback(target);
    if (server.get() < 0 || connect(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    int on = 1;
    for (int fd : {client.get(), server.get()}) {
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    Direction up{client.get(), server.get(), shape.up_bytes_per_second, shape.delay};
    Direction down{server.get(), client.get(), shape.down_bytes_per_second, shape.delay};
    // The connection was accepted here at once; across the line its handshake would take a round trip before
    // the client's first byte could leave.
    up.link_free = Clock::now() + 2 * shape.delay;
    Direction* both[2] = {&up, &down};
    while (!(up.done && down.done)) {
      auto now = Clock::now();
      pollfd fds[5];
      nfds_t count = 0;
      fds[count++] = {stop.get(), POLLIN, 0};
      std::optional<Clock::time_point> next;
      int reading[2] = {-1, -1}, writing[2] = {-1, -1};
      for (int i = 0; i < 2; ++i) {
        Direction& d = *both[i];
        if (d.wants_input()) {
          reading[i] = static_cast<int>(count);
          fds[count++] = {d.from, POLLIN, 0};
        }
        if (d.due(now)) {
          writing[i] = static_cast<int>(count);
          fds[count++] = {d.to, POLLOUT, 0};
        } else if (!d.pieces.empty()) {
          next = next ? std::min(*next, d.pieces.front().first) : d.pieces.front().first;
        }
      }
      int timeout = -1;
      if (next) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        timeout = static_cast<int>(std::clamp<long long>(wait, 0, 1000));
      }
      if (poll(fds, count, timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      now = Clock::now();
      for (int i = 0; i < 2; ++i) {
        Direction& d = *both[i];
        if (reading[i] >= 0 && fds[reading[i]].revents) {
          char buffer[16384];
          ssize_t n = read(d.from, buffer, sizeof buffer);
          if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // a reset: drop both ends
          if (n == 0) {
            d.read_end = true;
            d.queue({}, now);
          }
          for (ssize_t at = 0; at < n; at += kSegment)
            d.queue(std::string(buffer + at, std::min<std::size_t>(kSegment, n - at)), now);
        }
        if (writing[i] >= 0 && fds[writing[i]].revents) {
          auto& [when, bytes] = d.pieces.front();
          if (bytes.empty()) {
            shutdown(d.to, SHUT_WR);
            d.done = true;
            d.pieces.pop_front();
            continue;
          }
          ssize_t n = send(d.to, bytes.data() + d.written, bytes.size() - d.written, MSG_NOSIGNAL);
          if (n < 0 && errno != EAGAIN && errno != EINTR) return;
          if (n > 0) d.written += n;
          if (d.written == bytes.size()) {
            d.held -= bytes.size();
            d.written = 0;
            d.pieces.pop_front();
          }
        }
      }
    }
  }
};

std::expected<std::unique_ptr<ShapedLink>, std::string> ShapedLink::start(std::uint16_t port, LinkMode mode,
                                                                          std::uint16_t target, LinkShape shape) {
  auto impl = std::make_unique<Impl>();
  impl->mode = mode;
  impl->target = target;
  impl->shape = shape;
  if (impl->stop.get() < 0) return std::unexpected(failure("eventfd"));
  impl->listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listener.get() < 0) return std::unexpected(failure("socket"));
  int on = 1;
  setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto address = loopback(port);
  socklen_t length = sizeof address;
  if (bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(failure("bind"));
  if (listen(impl->listener.get(), 64) != 0) return std::unexpected(failure("listen"));
  if (getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(failure("getsockname"));
  impl->port = ntohs(address.sin_port);
  Impl* raw = impl.get();
  impl->threads.emplace_back([raw] { raw->listen_loop(); });
  return std::unique_ptr<ShapedLink>(new ShapedLink(std::move(impl)));
}

ShapedLink::ShapedLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ShapedLink::~ShapedLink() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(impl_->stop.get(), &one, sizeof one);
  // The listener adds no thread once it has seen the stop; join it first, then the relays.
  impl_->threads.front().join();
  for (auto it = impl_->threads.begin() + 1; it != impl_->threads.end(); ++it) it->join();
}

std::uint16_t ShapedLink::port() const { return impl_->port; }
std::size_t ShapedLink::connections() const { return impl_->accepted; }

std::vector<std::chrono::steady_clock::time_point> ShapedLink::accepted_at() const {
  std::lock_guard guard(impl_->lock);
  return impl_->accept_times;
}

}  // namespace testing_support
