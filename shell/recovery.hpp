// When a window's page loses its web process: load the page again, but not for ever.
#pragma once

#include <chrono>
#include <deque>

namespace shell {

// A page that keeps ending its own process (one that crashes the engine, or runs out of memory at once)
// would otherwise be loaded again and again. The page is loaded again after each loss until the third
// loss within 30 seconds; from then on the window says so (shell/given_up.hpp) and waits for the user to
// start the page again, which resets the budget, or to close it.
class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLosses = 3;
  static constexpr std::chrono::seconds kWithin{30};

  // Counts a loss at `now`; true when the page is to be loaded again.
  bool allow_after_loss(Clock::time_point now);
  bool exhausted() const { return exhausted_; }
  // The user asked for the page again: it gets the whole budget anew.
  void reset() {
    losses_.clear();
    exhausted_ = false;
  }

 private:
  std::deque<Clock::time_point> losses_;  // the latest ones, within kWithin of each other
  bool exhausted_ = false;
};

}  // namespace shell
