// A network between a program and a server, on loopback: a TCP relay that adds a delay and a bandwidth limit
// to each direction, or a host that accepts connections and never answers, or one that resets them. TLS
// passes through untouched, so the server's certificate and the page's integrity checks hold as they would
// across a real network. Runs on threads of its own: the caller's event loop need not run for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// What the link does with each connection it accepts.
enum class LinkMode {
  relay,  // forward to the target, shaped
  stall,  // accept, read nothing, answer nothing, close only when the link stops
  reset,  // accept and reset the connection at once
};

struct LinkShape {
  // Added to each direction: the round trip grows by twice this, and a connection's first byte waits one round
  // trip more (its handshake).
  std::chrono::microseconds delay{0};
  std::uint64_t down_bytes_per_second = 0;  // target to client; 0: no limit
  std::uint64_t up_bytes_per_second = 0;    // client to target; 0: no limit
};

class ShapedLink {
 public:
  // Listens on 127.0.0.1:`port` (0: a port the system chooses; asks for address reuse, so a port the
  // harness holds reserved will do) and handles each connection by `mode`; relays go to 127.0.0.1:`target`.
  static std::expected<std::unique_ptr<ShapedLink>, std::string> start(std::uint16_t port, LinkMode mode,
                                                                       std::uint16_t target = 0, LinkShape shape = {});
  ShapedLink(const ShapedLink&) = delete;
  ShapedLink& operator=(const ShapedLink&) = delete;
  ~ShapedLink();  // stops listening and closes every connection

  std::uint16_t port() const;
  std::size_t connections() const;  // accepted so far
  // When each connection so far was accepted, in order: on loopback, the moment the client asked for it.
  std::vector<std::chrono::steady_clock::time_point> accepted_at() const;

  struct Impl;

 private:
  explicit ShapedLink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
