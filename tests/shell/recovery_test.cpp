// How many lost web processes a window's page survives.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "shell/recovery.hpp"

namespace {

using namespace std::chrono_literals;
using shell::ReloadBudget;

TEST(ReloadBudget, ReloadsUntilTheThirdLossWithinThirtySeconds) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> losses;  // after the start
    std::vector<bool> reloads;
  };
  // A loss exactly 30 s old no longer counts: with losses at 0, 10 and 30 s the third still
  // reloads, but at 29.999 s it does not. In the burst, the loss at 0 s has aged out by 40 s, so
  // 42 s is the third of a new group.
  const Case cases[] = {
      {"one loss", {0ms}, {true}},
      {"two at once", {0ms, 1ms}, {true, true}},
      {"three at once", {0ms, 1ms, 2ms}, {true, true, false}},
      {"three within the span", {0ms, 10s, 29'999ms}, {true, true, false}},
      {"the first has aged out by the third", {0ms, 10s, 30s}, {true, true, true}},
      {"far apart", {0ms, 31s, 62s, 93s, 124s}, {true, true, true, true, true}},
      {"a burst after a quiet span", {0ms, 40s, 41s, 42s}, {true, true, true, false}},
      {"once given up, never again", {0ms, 1s, 2s, 100s, 200s}, {true, true, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh budget, because giving up is permanent.
    ReloadBudget budget;
    // Keeps the losses away from the clock's zero point.
    const auto start = ReloadBudget::Clock::time_point{} + 1h;
    std::vector<bool> got;
    for (auto at : c.losses) got.push_back(budget.allow_after_loss(start + at));
    EXPECT_EQ(got, c.reloads);
    EXPECT_EQ(budget.exhausted(), !c.reloads.back());
  }
}

}  // namespace
