// What pages may reach through the page services, as data. Every check runs before any work is done;
// a refusal names what was refused.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/error.hpp"

namespace shell {

struct Scopes {
  std::vector<std::filesystem::path> file_system;  // folders (absolute) whose contents pages may touch
  std::vector<std::string> http;                   // origins ("https://host[:port]") pages may send requests to
  std::vector<std::string> shell_programs;         // programs the shell group may run, by name
  std::shared_ptr<const re2::RE2> open_rule;       // values the shell group may open; unset: none
};

// The application's scopes: no path, no address, no program; opening by the context's shell-open rule.
Scopes scopes_of(const AppContext& context);

std::expected<void, Error> allow_path(const Scopes& scopes, std::string_view path);
std::expected<void, Error> allow_address(const Scopes& scopes, std::string_view address);
std::expected<void, Error> allow_program(const Scopes& scopes, std::string_view program);
std::expected<void, Error> allow_open(const Scopes& scopes, std::string_view value);

}  // namespace shell
