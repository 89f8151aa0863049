#include "shell/url.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include <fmt/core.h>
#include <uriparser/Uri.h>

namespace shell {

namespace {

// One reading of a text as an RFC 3986 URI reference; the parts point into the text, which must outlive it.
class Reading {
 public:
  explicit Reading(std::string_view text) {
    static constexpr char kEmpty[] = "";
    const char* first = text.empty() ? kEmpty : text.data();  // the parser refuses a null start
    const char* error = nullptr;
    status_ = uriParseSingleUriExA(&uri_, first, first + text.size(), &error);
    stopped_ = error ? static_cast<std::size_t>(error - first) : text.size();
  }
  ~Reading() {
    if (read()) uriFreeUriMembersA(&uri_);  // a failed reading has freed its parts itself
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  bool read() const { return status_ == URI_SUCCESS; }
  bool broken() const { return status_ == URI_ERROR_SYNTAX; }
  // Where the parser gave up, when broken().
  std::size_t stopped() const { return stopped_; }
  const UriUriA& uri() const { return uri_; }

 private:
  UriUriA uri_{};
  int status_ = URI_ERROR_NULL;
  std::size_t stopped_ = 0;
};

std::optional<std::string_view> part(const UriTextRangeA& range) {
  if (!range.first) return std::nullopt;
  return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// The offset of the first byte of `text` that cannot be read: the end of its longest beginning that is a URI
// reference itself. The parser may give up further on (it reads "host:80x/" on as a user name that lacks
// its "@", up to the "/"), so the beginnings before that point are read in turn, each jumping to where its
// own reading gave up. A few dozen at most, so that a long address costs a few readings of itself; past
// them, where the parser gave up is told.
std::size_t readable_up_to(std::string_view text, std::size_t stopped) {
  constexpr int kMostReadings = 32;
  std::size_t end = stopped;
  for (int i = 0; i < kMostReadings; ++i) {
    const Reading beginning(text.substr(0, end));
    if (beginning.read()) return end;
    if (!beginning.broken() || end == 0) break;
    end = std::min(beginning.stopped(), end - 1);
  }
  return stopped;
}

}  // namespace

std::expected<Url, Error> parse_url(std::string_view text) {
  // Strictly by RFC 3986: an address with anything the grammar does not allow (a port that is not all
  // digits, a blank, a lone "%") is refused rather than read as something near it.
  auto refused = [text](std::string_view why) {
    return std::unexpected(Error{fmt::format("`{}` is not an absolute URL: {}", abridged(text), why)});
  };
  const Reading reading(text);
  if (reading.broken()) {
    return refused(fmt::format("it breaks the URL grammar at byte {}", readable_up_to(text, reading.stopped())));
  }
  if (!reading.read()) return refused("it could not be read");
  const UriUriA& uri = reading.uri();
  const auto scheme = part(uri.scheme);
  if (!scheme) return refused("it has no scheme");
  auto host = part(uri.hostText);
  if (!host || host->empty()) return refused("it has no host");

  Url url;
  url.scheme = lower_ascii(*scheme);
  // The parser gives an IP literal without its brackets; the address has them.
  const bool literal = uri.hostData.ip6 || uri.hostData.ipFuture.first;
  if (literal) host = std::string_view(host->data() - 1, host->size() + 2);
  url.host = *host;
  const auto port = part(uri.portText);
  if (port) {
    int value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (port->empty() || ec != std::errc{} || end != port->data() + port->size() || value > 65535) {
      return refused("its port is not a number from 0 to 65535");
    }
    url.port = value;
  }
  // The path as written: from the end of the authority to the query's "?", the fragment's "#" or the end.
  const char* path_start = port ? port->data() + port->size() : host->data() + host->size();
  const char* path_end = text.data() + text.size();
  if (uri.query.first) {
    path_end = uri.query.first - 1;
  } else if (uri.fragment.first) {
    path_end = uri.fragment.first - 1;
  }
  const std::string_view path(path_start, static_cast<std::size_t>(path_end - path_start));
  url.path = path.empty() ? "/" : std::string(path);
  url.query = part(uri.query).value_or("");
  url.text = std::string(text);
  return url;
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return lower;
}

bool same_host(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

std::string origin_of(const Url& url) {
  const std::string host = lower_ascii(url.host);
  return url.port ? fmt::format("{}://{}:{}", url.scheme, host, *url.port) : fmt::format("{}://{}", url.scheme, host);
}

bool at_origin(std::string_view uri, std::string_view origin) {
  const std::size_t authority = origin.find("://");
  if (authority == std::string_view::npos || uri.size() < origin.size()) return false;
  const std::size_t host = authority + 3;
  // The scheme as written: the engines write it in lower case, and so does origin_of.
  if (uri.substr(0, host) != origin.substr(0, host)) return false;
  if (!same_host(uri.substr(host, origin.size() - host), origin.substr(host))) return false;
  return uri.size() == origin.size() || std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos;
}

}  // namespace shell
