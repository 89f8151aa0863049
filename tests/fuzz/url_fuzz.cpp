// URL parsing: any text either fails with a message or gives parts that describe it, and parsing the
// address it kept gives the same parts again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/url.hpp"
#include "tests/fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = shell::parse_url(text);
  if (!url) {
    fuzz::require(!url.error().message.empty(), "a refused address has no error text");
    return 0;
  }
  fuzz::require(!url->scheme.empty() && !url->host.empty(), "a parsed address has no scheme or no host");
  for (const char c : url->scheme) fuzz::require(!(c >= 'A' && c <= 'Z'), "a scheme was not lower-cased", url->scheme);
  fuzz::require(!url->port || (*url->port >= 0 && *url->port <= 65535), "a port out of range was accepted");
  fuzz::require(url->path.starts_with('/'), "a path does not start with /", url->path);
  const auto again = shell::parse_url(url->text);
  fuzz::require(again.has_value(), "the kept address does not parse again", url->text);
  fuzz::require(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
                    again->path == url->path && again->query == url->query,
                "parsing the kept address gives other parts", url->text);
  return 0;
}
