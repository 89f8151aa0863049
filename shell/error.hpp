// Errors are values: every fallible shell operation returns std::expected<T, shell::Error>.
#pragma once

#include <string>
#include <string_view>

namespace shell {

struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

// An outside value (from a page, a request) as error texts and notes show it: long values are cut short
// and their length given, so that no message grows with what was sent.
std::string abridged(std::string_view value);

}  // namespace shell
