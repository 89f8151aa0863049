#include "shell/url.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include <fmt/core.h>
#include <re2/re2.h>

namespace shell {

namespace {

// RFC 3986's productions (appendix A), composed as the grammar composes them. Bytes, not UTF-8: the grammar
// is ASCII, and any other byte must simply fail to match.
const std::string kUnreserved = R"([A-Za-z0-9\-._~])";
const std::string kSubDelims = R"([!$&'()*+,;=])";
const std::string kPctEncoded = R"(%[0-9A-Fa-f]{2})";
const std::string kPchar = "(?:" + kUnreserved + "|" + kPctEncoded + "|" + kSubDelims + "|[:@])";
// A first segment of a reference without a scheme: a ":" there would make it a scheme.
const std::string kPcharNoColon = "(?:" + kUnreserved + "|" + kPctEncoded + "|" + kSubDelims + "|@)";

const std::string kScheme = R"([A-Za-z][A-Za-z0-9+\-.]*)";
const std::string kUserinfo = "(?:" + kUnreserved + "|" + kPctEncoded + "|" + kSubDelims + "|:)*";

const std::string kDecOctet = "(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[0-9])";
const std::string kIPv4 = kDecOctet + R"(\.)" + kDecOctet + R"(\.)" + kDecOctet + R"(\.)" + kDecOctet;
const std::string kH16 = "[0-9A-Fa-f]{1,4}";
const std::string kLs32 = "(?:" + kH16 + ":" + kH16 + "|" + kIPv4 + ")";
std::string h16s(int most) { return "(?:(?:" + kH16 + ":){0," + std::to_string(most) + "}" + kH16 + ")?"; }
const std::string kIPv6 = "(?:(?:" + kH16 + ":){6}" + kLs32 +                   //
                          "|::(?:" + kH16 + ":){5}" + kLs32 +                   //
                          "|(?:" + kH16 + ")?::(?:" + kH16 + ":){4}" + kLs32 +  //
                          "|" + h16s(1) + "::(?:" + kH16 + ":){3}" + kLs32 +    //
                          "|" + h16s(2) + "::(?:" + kH16 + ":){2}" + kLs32 +    //
                          "|" + h16s(3) + "::" + kH16 + ":" + kLs32 +           //
                          "|" + h16s(4) + "::" + kLs32 +                        //
                          "|" + h16s(5) + "::" + kH16 +                         //
                          "|" + h16s(6) + "::)";
const std::string kIPvFuture = R"([vV][0-9A-Fa-f]+\.(?:)" + kUnreserved + "|" + kSubDelims + "|:)+";
const std::string kIPLiteral = R"(\[(?:)" + kIPv6 + "|" + kIPvFuture + R"()\])";
const std::string kRegName = "(?:" + kUnreserved + "|" + kPctEncoded + "|" + kSubDelims + ")*";
const std::string kHost = "(?:" + kIPLiteral + "|" + kIPv4 + "|" + kRegName + ")";

const std::string kSegmentsAfterFirst = "(?:/" + kPchar + "*)*";
const std::string kPathAbempty = kSegmentsAfterFirst;
// path-absolute or path-rootless or path-empty: what may follow a scheme that has no authority.
const std::string kPathAfterScheme = "/?(?:" + kPchar + "+" + kSegmentsAfterFirst + ")?";
// path-absolute or path-noscheme or path-empty: what a reference without a scheme or authority may be.
const std::string kPathWithoutScheme =
    "(?:/(?:" + kPchar + "+" + kSegmentsAfterFirst + ")?|(?:" + kPcharNoColon + "+" + kSegmentsAfterFirst + ")?)";
const std::string kQueryOrFragment = "(?:" + kPchar + "|[/?])*";

// Each step reads the longest text its production allows at the start of what is left.
struct Grammar {
  static RE2::Options options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_longest_match(true);
    o.set_log_errors(false);
    o.set_dot_nl(true);
    return o;
  }
  RE2 scheme{"(" + kScheme + "):", options()};
  RE2 userinfo{"(" + kUserinfo + ")@", options()};
  RE2 host{"(" + kHost + ")", options()};
  RE2 port{":([0-9]*)", options()};
  RE2 path_abempty{"(" + kPathAbempty + ")", options()};
  RE2 path_after_scheme{kPathAfterScheme, options()};
  RE2 path_without_scheme{kPathWithoutScheme, options()};
  RE2 query{R"(\?()" + kQueryOrFragment + ")", options()};
  RE2 fragment{"#" + kQueryOrFragment, options()};
};

const Grammar& grammar() {
  static const Grammar g;
  return g;
}

// A URI reference split by the grammar; the parts it does not have are unset.
struct Reference {
  std::optional<std::string_view> scheme, host, port, query;
  std::string_view path;
};

// Reads `text` as an RFC 3986 URI reference; on failure gives the offset of the first byte the grammar
// cannot read.
std::expected<Reference, std::size_t> read_reference(std::string_view text) {
  const Grammar& g = grammar();
  re2::StringPiece rest(text.data(), text.size());
  auto take = [&rest](const RE2& production, re2::StringPiece* part = nullptr) {
    return part ? RE2::Consume(&rest, production, part) : RE2::Consume(&rest, production);
  };
  Reference ref;
  re2::StringPiece part;
  if (take(g.scheme, &part)) ref.scheme = part;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    take(g.userinfo);
    if (!take(g.host, &part)) return std::unexpected(text.size() - rest.size());
    ref.host = part;
    if (take(g.port, &part)) ref.port = part;
    take(g.path_abempty, &part);
    ref.path = part;
  } else {
    const char* start = rest.data();
    take(ref.scheme ? g.path_after_scheme : g.path_without_scheme);
    ref.path = std::string_view(start, static_cast<std::size_t>(rest.data() - start));
  }
  if (take(g.query, &part)) ref.query = part;
  take(g.fragment);
  if (!rest.empty()) return std::unexpected(text.size() - rest.size());
  return ref;
}

}  // namespace

std::expected<Url, Error> parse_url(std::string_view text) {
  // Strictly by RFC 3986: an address with anything the grammar does not allow (a port that is not all
  // digits, a blank, a lone "%") is refused rather than read as something near it.
  auto refused = [text](std::string_view why) {
    return std::unexpected(Error{fmt::format("`{}` is not an absolute URL: {}", abridged(text), why)});
  };
  const auto ref = read_reference(text);
  if (!ref) return refused(fmt::format("it breaks the URL grammar at byte {}", ref.error()));
  if (!ref->scheme) return refused("it has no scheme");
  if (!ref->host || ref->host->empty()) return refused("it has no host");

  Url url;
  url.scheme = *ref->scheme;
  std::ranges::transform(url.scheme, url.scheme.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  url.host = *ref->host;
  if (ref->port) {
    const std::string_view port = *ref->port;
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
      return refused("its port is not a number from 0 to 65535");
    }
    url.port = value;
  }
  url.path = ref->path.empty() ? "/" : std::string(ref->path);
  url.query = ref->query.value_or("");
  url.text = std::string(text);
  return url;
}

}  // namespace shell
