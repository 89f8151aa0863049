// The compiled application configuration and the building of the application context from it.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/error.hpp"

namespace host {

// The configuration record, as literal constants.
struct ConfigRecord {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view authors;
  std::string_view description;
  std::string_view main_window_title;
  std::string_view dev_server;
  bool use_dev_server;
  std::string_view shell_open_rule;
};

extern const ConfigRecord kConfig;

// Certificates compiled in, each trusted for its one host.
std::vector<shell::PinnedCertificate> pinned_certificates();

// Steps 3 and 4 of start-up: the configuration (parsing the development server's address) and the context
// (package information with its version parsed, the icon, the compiled shell-open rule). Any failure is fatal.
std::expected<shell::AppContext, shell::Error> make_context(const ConfigRecord& record, const shell::AssetTable& assets);

}  // namespace host
