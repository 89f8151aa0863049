// Semantic versions (major.minor.patch, optional pre-release and build metadata).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

std::expected<SemVer, Error> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

}  // namespace shell
