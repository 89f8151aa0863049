#include "shell/error.hpp"

#include <fmt/core.h>

namespace shell {

std::string abridged(std::string_view value) {
  constexpr std::size_t kShown = 120;
  if (value.size() <= kShown) return std::string(value);
  // Cut on a UTF-8 character boundary.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", value.substr(0, cut), value.size());
}

}  // namespace shell
