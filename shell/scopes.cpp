#include "shell/scopes.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <re2/re2.h>

#include "shell/url.hpp"
#include "shell/utf8_path.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::optional<int> effective_port(const Url& url) {
  constexpr std::pair<std::string_view, int> kDefaultPorts[] = {{"http", 80}, {"https", 443}};
  if (url.port) return url.port;
  for (const auto& [scheme, port] : kDefaultPorts) {
    if (url.scheme == scheme) return port;
  }
  return std::nullopt;
}

// As browsers compare origins: the scheme, the host name in any case, and the port, one left out being the
// scheme's own.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && same_host(a.host, b.host) && effective_port(a) == effective_port(b);
}

}  // namespace

Scopes scopes_of(const AppContext& context) {
  Scopes scopes;
  scopes.open_rule = context.shell_open_rule;
  return scopes;
}

std::expected<void, Error> allow_path(const Scopes& scopes, std::string_view path) {
  // Lexically: ".." cannot climb out of an allowed folder, and a relative path is never allowed.
  fs::path p = path_of(path).lexically_normal();
  bool allowed = p.is_absolute() && std::ranges::any_of(scopes.file_system, [&](const fs::path& given) {
                   // A folder written with a trailing separator is the same folder.
                   fs::path folder = given.lexically_normal();
                   if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
                   auto [in_folder, _] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
                   return in_folder == folder.end();
                 });
  if (allowed) return {};
  return std::unexpected(Error{fmt::format("path `{}` is not allowed by the file-system scope", abridged(path))});
}

std::expected<void, Error> allow_address(const Scopes& scopes, std::string_view address) {
  auto url = parse_url(address);
  bool allowed = url && std::ranges::any_of(scopes.http, [&](const std::string& origin) {
                   auto o = parse_url(origin);
                   return o && same_origin(*o, *url);
                 });
  if (allowed) return {};
  return std::unexpected(Error{fmt::format("address `{}` is not allowed by the HTTP scope", abridged(address))});
}

std::expected<void, Error> allow_program(const Scopes& scopes, std::string_view program) {
  if (std::ranges::find(scopes.shell_programs, program) != scopes.shell_programs.end()) return {};
  return std::unexpected(Error{fmt::format("program `{}` is not allowed by the shell scope", abridged(program))});
}

std::expected<void, Error> allow_open(const Scopes& scopes, std::string_view value) {
  // RE2 matches in linear time, however long the value.
  if (scopes.open_rule && RE2::PartialMatch(value, *scopes.open_rule)) return {};
  return std::unexpected(Error{fmt::format("value `{}` is not allowed by the shell-open rule", abridged(value))});
}

}  // namespace shell
