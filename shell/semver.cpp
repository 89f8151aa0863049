/*
 * Turns text into a SemVer and back. parse_semver matches the whole text against one regular
 * expression that captures the five parts, then converts the three numbers separately, so a
 * malformed version and a number too large for 64 bits get different errors. to_string joins the
 * parts again, writing `-` and `+` only before a part that is not empty.
 */
#include "shell/semver.hpp"

#include <charconv>

#include <fmt/core.h>
#include <re2/re2.h>

namespace shell {

std::expected<SemVer, Error> parse_semver(std::string_view text) {
  // The grammar of semantic versioning 2.0.0: numbers without leading zeros, dot-separated identifiers.
  static const RE2 kGrammar(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  std::string major, minor, patch;
  SemVer version;
  if (!RE2::FullMatch(text, kGrammar, &major, &minor, &patch, &version.pre_release, &version.build)) {
    return std::unexpected(Error{fmt::format("`{}` is not a semantic version", text)});
  }
  // The grammar sets no limit on digits, so the range is checked here: 18446744073709551616
  // matches the pattern but is one more than 64 bits hold.
  for (auto [digits, out] : {std::pair{major, &version.major}, {minor, &version.minor}, {patch, &version.patch}}) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
      return std::unexpected(Error{fmt::format("`{}` has a version number out of range", text)});
    }
  }
  return version;
}

std::string to_string(const SemVer& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace shell
