// A shaped network link on loopback for trying the programs by hand (bench/network uses the same links):
//
//   lumavo-bench-link --listen PORT (--to PORT [--rtt MS] [--down KBIT] [--up KBIT] | --stall | --reset)
//
// relays 127.0.0.1:PORT to 127.0.0.1:--to with half the round trip added each way and the bandwidths in
// kbit/s (0: none), or accepts every connection and never answers, or resets it. Runs until SIGINT/SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/harness/shaped_link.hpp"

int main(int argc, char** argv) {
  using testing_support::LinkMode;
  unsigned long listen = 0, to = 0, rtt = 0, down = 0, up = 0;
  LinkMode mode = LinkMode::relay;
  for (int i = 1; i < argc; ++i) {
    const std::string_view key = argv[i];
    const bool has_value = i + 1 < argc;
    if (key == "--stall") mode = LinkMode::stall;
    else if (key == "--reset") mode = LinkMode::reset;
    else if (has_value && key == "--listen") listen = std::strtoul(argv[++i], nullptr, 10);
    else if (has_value && key == "--to") to = std::strtoul(argv[++i], nullptr, 10);
    else if (has_value && key == "--rtt") rtt = std::strtoul(argv[++i], nullptr, 10);
    else if (has_value && key == "--down") down = std::strtoul(argv[++i], nullptr, 10);
    else if (has_value && key == "--up") up = std::strtoul(argv[++i], nullptr, 10);
    else {
      std::fprintf(stderr,
                   "usage: lumavo-bench-link --listen PORT (--to PORT [--rtt MS] [--down KBIT] [--up KBIT] | --stall "
                   "| --reset)\n");
      return 2;
    }
  }
  if (listen == 0 || listen > 65535 || to > 65535 || (mode == LinkMode::relay && to == 0)) {
    std::fprintf(stderr, "lumavo-bench-link: --listen (and, to relay, --to) need a port from 1 to 65535\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the link's threads start, so that they inherit it
  testing_support::LinkShape shape{std::chrono::microseconds(rtt * 500), down * 125, up * 125};
  auto link = testing_support::ShapedLink::start(static_cast<std::uint16_t>(listen), mode,
                                                 static_cast<std::uint16_t>(to), shape);
  if (!link) {
    std::fprintf(stderr, "lumavo-bench-link: %s\n", link.error().c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
