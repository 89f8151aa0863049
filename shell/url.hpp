// Absolute URLs with a host, read strictly by RFC 3986 and split into their parts (no normalisation beyond
// lower-casing the scheme).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

struct Url {
  std::string scheme;
  std::string host;
  std::optional<int> port;
  std::string path;  // "/" when empty
  std::string query;
  std::string text;  // the whole address as parsed
};

std::expected<Url, Error> parse_url(std::string_view text);

}  // namespace shell
