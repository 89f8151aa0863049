// Absolute URLs with a host, read strictly by RFC 3986 and split into their parts (no normalisation beyond
// lower-casing the scheme), and the comparisons of origins: a host name is the same name in any case.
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

// `text` with its ASCII capitals lower-cased, as host names and schemes are compared.
std::string lower_ascii(std::string_view text);

// Whether two host names name the same host: they do in any case.
bool same_host(std::string_view a, std::string_view b);

// The origin of `url` as a page sees it: "scheme://host" or "scheme://host:port", the host in lower case.
std::string origin_of(const Url& url);

// Whether `uri` is an address at `origin` (as origin_of writes it): the same scheme, the same host in any
// case, the same port, then nothing or the path, query or fragment. `uri` itself is not read by the grammar:
// the engines' own addresses need not be strict RFC 3986.
bool at_origin(std::string_view uri, std::string_view origin);

}  // namespace shell
