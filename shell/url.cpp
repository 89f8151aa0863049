#include "shell/url.hpp"

#include <charconv>

#include <fmt/core.h>
#include <re2/re2.h>

namespace shell {

std::expected<Url, Error> parse_url(std::string_view text) {
  // Absolute URL with an authority: scheme "://" [userinfo "@"] host [":" port] path ["?" query] ["#" fragment].
  static const RE2 kUrl(R"(^([A-Za-z][A-Za-z0-9+.\-]*)://(?:[^@/?#]*@)?(\[[0-9A-Fa-f:.]+\]|[^:/?#\[\]@]+)(?::(\d{1,5}))?)"
                        R"(([^?#\s]*)(?:\?([^#\s]*))?(?:#\S*)?$)");
  Url url;
  std::string port;
  if (!RE2::FullMatch(text, kUrl, &url.scheme, &url.host, &port, &url.path, &url.query)) {
    return std::unexpected(Error{fmt::format("`{}` is not an absolute URL", text)});
  }
  for (auto& c : url.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
      return std::unexpected(Error{fmt::format("`{}` has an invalid port", text)});
    }
    url.port = value;
  }
  if (url.path.empty()) url.path.push_back('/');
  url.text = std::string(text);
  return url;
}

}  // namespace shell
