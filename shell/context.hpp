// The application context: the compiled configuration and what the entry point hands to the shell.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/semver.hpp"
#include "shell/url.hpp"
#include "shell/window_options.hpp"

namespace re2 {
class RE2;
}

namespace shell {

// A server certificate trusted for one host name alone (PEM text compiled in).
struct PinnedCertificate {
  std::string host;
  std::string pem;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowOptions> windows;
  Url dev_server;  // used only when `use_dev_server`
  bool use_dev_server = false;
  std::vector<PinnedCertificate> pinned_certificates;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
};

inline constexpr std::size_t kIconSide = 16;
using WindowIcon = std::array<std::uint8_t, kIconSide * kIconSide * 4>;  // RGBA, rows top to bottom

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  WindowIcon icon{};
  PackageInfo package;
  std::shared_ptr<const re2::RE2> shell_open_rule;
};

}  // namespace shell
