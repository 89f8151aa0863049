#include "shell/launch.hpp"

#include <array>

namespace shell {

std::expected<std::string, Error> Pipe::read_to_end() {
  std::string text;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto got = read_some(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return text;
    text.append(buffer.data(), *got);
  }
}

}  // namespace shell
