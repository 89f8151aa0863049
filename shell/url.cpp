#include "shell/url.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <fmt/core.h>
#include <uriparser/Uri.h>

namespace shell {

namespace {

std::string_view range(const UriTextRangeA& r) {
  return r.first ? std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first)) : std::string_view();
}

}  // namespace

std::expected<Url, Error> parse_url(std::string_view text) {
  // Strictly by RFC 3986: an address with anything the grammar does not allow (a port that is not all
  // digits, a blank, a lone "%") is refused rather than read as something near it.
  auto refused = [text](std::string_view why) {
    return std::unexpected(Error{fmt::format("`{}` is not an absolute URL: {}", shown(text), why)});
  };
  UriUriA parsed{};
  const char* error_at = nullptr;
  if (uriParseSingleUriExA(&parsed, text.data(), text.data() + text.size(), &error_at) != URI_SUCCESS) {
    return refused(fmt::format("it breaks the URL grammar at byte {}",
                               error_at ? static_cast<std::size_t>(error_at - text.data()) : text.size()));
  }
  std::unique_ptr<UriUriA, void (*)(UriUriA*)> held(&parsed, [](UriUriA* u) { uriFreeUriMembersA(u); });

  Url url;
  url.scheme = range(parsed.scheme);
  if (url.scheme.empty()) return refused("it has no scheme");
  std::ranges::transform(url.scheme, url.scheme.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  if (!parsed.hostText.first || range(parsed.hostText).empty()) return refused("it has no host");
  const bool literal = parsed.hostData.ip6 || parsed.hostData.ipFuture.first;
  url.host = literal ? fmt::format("[{}]", range(parsed.hostText)) : std::string(range(parsed.hostText));

  // The authority ends after the port, or after the host (and the bracket closing an address literal).
  const char* authority_end = parsed.portText.first ? parsed.portText.afterLast : parsed.hostText.afterLast + (literal ? 1 : 0);
  if (parsed.portText.first) {
    std::string_view port = range(parsed.portText);
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
      return refused("its port is not a number from 0 to 65535");
    }
    url.port = value;
  }
  std::string_view rest(authority_end, static_cast<std::size_t>(text.data() + text.size() - authority_end));
  url.path = rest.substr(0, rest.find_first_of("?#"));
  if (url.path.empty()) url.path.push_back('/');
  url.query = range(parsed.query);
  url.text = std::string(text);
  return url;
}

}  // namespace shell
