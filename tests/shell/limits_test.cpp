// The table of what a page may ask for: every limit has its bound, and each bound admits its ends and
// nothing past them.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "shell/limits.hpp"

namespace {

using shell::limits::Limit;

struct Case {
  Limit limit;
  double low, high;         // the ends, both admitted
  const char* requirement;  // as the refusals word it
};

const Case kCases[] = {
    {Limit::title, 0, 4096, "at most 4096 bytes long"},
    {Limit::open_windows, 0, 64, "at most 64"},
    {Limit::window_size, 1, 32767, "from 1 to 32767"},
    {Limit::size_limit, 0, 32767, "at most 32767"},
    {Limit::window_position, -32768, 32767, "from -32768 to 32767"},
    {Limit::dialog_text, 0, 16384, "at most 16384 bytes long"},
};

TEST(Limits, EachBoundAdmitsItsEndsAndNothingPast) {
  EXPECT_EQ(std::size(shell::limits::kBounds), std::size(kCases));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.requirement);
    const auto& bound = shell::limits::bound(c.limit);
    EXPECT_EQ(bound.limit, c.limit);
    EXPECT_EQ(shell::limits::requirement(c.limit), c.requirement);
    if (bound.bytes) {
      EXPECT_FALSE(shell::limits::breaks(c.limit, std::string(static_cast<std::size_t>(c.high), 'a')));
      EXPECT_FALSE(shell::limits::breaks(c.limit, std::string()));
      EXPECT_EQ(shell::limits::breaks(c.limit, std::string(static_cast<std::size_t>(c.high) + 1, 'a')), c.requirement);
      // Bytes, not characters: 测 is three of them.
      std::string wide;
      while (static_cast<double>(wide.size() + 3) <= c.high) wide += "测";
      EXPECT_FALSE(shell::limits::breaks(c.limit, wide));
      EXPECT_TRUE(shell::limits::breaks(c.limit, wide + "测测"));
      continue;
    }
    for (double admitted : {c.low, c.high, (c.low + c.high) / 2}) {
      EXPECT_FALSE(shell::limits::breaks(c.limit, admitted)) << admitted;
    }
    for (double refused : {c.low - 1, c.high + 1, c.high + 0.5, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 2147483647.0}) {
      EXPECT_EQ(shell::limits::breaks(c.limit, refused), c.requirement) << refused;
    }
  }
}

}  // namespace
