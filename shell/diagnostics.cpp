#include "shell/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace shell {

void write_diagnostic(std::string_view line) noexcept {
  try {
    std::string text(line);
    text.push_back('\n');
    // One call, so that lines written by two threads do not interleave. Errors are ignored on purpose.
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
  } catch (...) {
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fputc('\n', stderr);
  }
  (void)std::fflush(stderr);
  std::clearerr(stderr);  // a failed write is not remembered against the next one
}

}  // namespace shell
