// The compiled application configuration and the building of the application context from it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "host/commands.hpp"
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

// The folder of operate_video's files for the build setting `setting`: the setting itself when it is not
// empty, else "videos" in the program's own per-user data folder, the one named after `identifier`.
std::expected<std::string, shell::Error> videos_dir(std::string_view setting, std::string_view identifier);

// The host commands' settings as the executable runs with them: the compiled folder and time limit, with the
// folder resolved now.
std::expected<CommandSettings, shell::Error> command_settings(const ConfigRecord& record);

// Steps 3 and 4 of start-up: the configuration (parsing the development server's address) and the context
// (package information with its version parsed, the icon, the compiled shell-open rule). Any failure is fatal.
std::expected<shell::AppContext, shell::Error> make_context(const ConfigRecord& record,
                                                            const shell::AssetTable& assets);

}  // namespace host
