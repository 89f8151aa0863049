#include "shell/scopes.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <re2/re2.h>

#include "shell/url.hpp"

namespace shell {

namespace fs = std::filesystem;

Scopes scopes_of(const AppContext& context) {
  Scopes scopes;
  scopes.open_rule = context.shell_open_rule;
  return scopes;
}

std::string shown(std::string_view value) {
  constexpr std::size_t kShown = 120;
  if (value.size() <= kShown) return std::string(value);
  // Cut on a UTF-8 character boundary.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", value.substr(0, cut), value.size());
}

std::expected<void, std::string> allow_path(const Scopes& scopes, std::string_view path) {
  // Lexically: ".." cannot climb out of an allowed folder, and a relative path is never allowed.
  fs::path p = fs::path(path).lexically_normal();
  bool allowed = p.is_absolute() && std::ranges::any_of(scopes.file_system, [&](const fs::path& folder) {
                   auto [in_folder, _] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
                   return in_folder == folder.end();
                 });
  if (allowed) return {};
  return std::unexpected(fmt::format("path `{}` is not allowed by the file-system scope", shown(path)));
}

std::expected<void, std::string> allow_address(const Scopes& scopes, std::string_view address) {
  auto url = parse_url(address);
  bool allowed = url && std::ranges::any_of(scopes.http, [&](const std::string& origin) {
                   auto o = parse_url(origin);
                   return o && o->scheme == url->scheme && o->host == url->host && o->port == url->port;
                 });
  if (allowed) return {};
  return std::unexpected(fmt::format("address `{}` is not allowed by the HTTP scope", shown(address)));
}

std::expected<void, std::string> allow_program(const Scopes& scopes, std::string_view program) {
  if (std::ranges::find(scopes.shell_programs, program) != scopes.shell_programs.end()) return {};
  return std::unexpected(fmt::format("program `{}` is not allowed by the shell scope", shown(program)));
}

std::expected<void, std::string> allow_open(const Scopes& scopes, std::string_view value) {
  // RE2 matches in linear time, however long the value.
  if (scopes.open_rule && RE2::PartialMatch(value, *scopes.open_rule)) return {};
  return std::unexpected(fmt::format("value `{}` is not allowed by the shell-open rule", shown(value)));
}

}  // namespace shell
