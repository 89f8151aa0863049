#include "host/config.hpp"

#include <filesystem>

#include <fmt/core.h>
#include <re2/re2.h>

#include "host/build_config.hpp"
#include "host/icon.hpp"
#include "shell/system.hpp"

namespace host {

const ConfigRecord kConfig = {
    .product_name = build::kProductName,
    .version = build::kVersion,
    .identifier = build::kIdentifier,
    .authors = "you",
    .description = "Lumavo lesson browser on the lumavo-shell window shell",
    .main_window_title = "Lumavo",
    .dev_server = "http://127.0.0.1:1420/",
    .use_dev_server = build::kUseDevServer,
    .shell_open_rule = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
};

std::expected<std::string, shell::Error> videos_dir(std::string_view setting, std::string_view identifier) {
  if (!setting.empty()) return std::string(setting);
  auto data = shell::program_folder(shell::Folder::data, identifier);
  if (!data) return std::unexpected(shell::Error{"the user's data folder is not known"});
  return (std::filesystem::path(*data) / "videos").string();
}

std::expected<CommandSettings, shell::Error> command_settings(const ConfigRecord& record) {
  auto folder = videos_dir(build::kVideosDir, record.identifier);
  if (!folder) return std::unexpected(folder.error());
  return CommandSettings{.videos_dir = std::move(*folder)};  // the time limit keeps its compiled default
}

std::expected<shell::AppContext, shell::Error> make_context(const ConfigRecord& record,
                                                            const shell::AssetTable& assets) {
  shell::AppContext context;
  auto& config = context.config;
  config.product_name = record.product_name;
  config.version = record.version;
  config.identifier = record.identifier;
  shell::WindowOptions main;  // every other key keeps the shell's default
  main.title = record.main_window_title;
  config.windows.push_back(std::move(main));
  auto dev_server = shell::parse_url(record.dev_server);
  if (!dev_server) return std::unexpected(dev_server.error());
  config.dev_server = std::move(*dev_server);
  config.use_dev_server = record.use_dev_server;
  config.pinned_certificates = pinned_certificates();

  context.assets = &assets;
  context.icon = kWindowIcon;
  auto version = shell::parse_semver(record.version);
  if (!version) return std::unexpected(version.error());
  context.package = {std::string(record.product_name), std::move(*version), std::string(record.authors),
                     std::string(record.description)};
  auto rule = std::make_shared<const re2::RE2>(record.shell_open_rule, re2::RE2::Quiet);
  if (!rule->ok()) {
    return std::unexpected(shell::Error{fmt::format("the shell-open rule does not compile: {}", rule->error())});
  }
  context.shell_open_rule = std::move(rule);
  return context;
}

}  // namespace host
