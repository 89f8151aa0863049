#include "shell/limits.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace shell::limits {

const Bound& bound(Limit limit) {
  // Every Limit has its row: the unit tests go through them all.
  return *std::ranges::find(kBounds, limit, &Bound::limit);
}

std::string requirement(Limit limit) {
  const Bound& b = bound(limit);
  if (b.bytes) return fmt::format("at most {} bytes long", b.high);
  if (b.low == 0) return fmt::format("at most {}", b.high);
  return fmt::format("from {} to {}", b.low, b.high);
}

std::optional<std::string> breaks(Limit limit, double value) {
  const Bound& b = bound(limit);
  // Written so that NaN, which no comparison admits, breaks it too.
  if (value >= b.low && value <= b.high) return std::nullopt;
  return requirement(limit);
}

std::optional<std::string> breaks(Limit limit, std::string_view text) {
  if (static_cast<double>(text.size()) <= bound(limit).high) return std::nullopt;
  return requirement(limit);
}

}  // namespace shell::limits
