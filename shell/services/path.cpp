// The paths group: the program's own per-user folders, the user's standard folders, and path arithmetic.
// Resolving a folder only names it: nothing is created or read.
#include <filesystem>
#include <vector>

#include <fmt/core.h>

#include "shell/context.hpp"
#include "shell/system.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"
#include "shell/utf8_path.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Normal form, without a trailing separator unless the path is a root ("/", "C:\\").
std::string tidy(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  const std::string text = text_of(normal);
  return text.empty() ? "." : text;
}

Outcome folder_of(ServiceHost& app, Folder which, std::string_view name) {
  auto folder = app.system().folder(which);
  if (!folder) return std::unexpected(json(fmt::format("the user's {} folder is not known", name)));
  return *folder;
}

// The program's folders: a user folder, then the identifier, then maybe more.
struct AppFolder {
  const char* op;
  Folder base;
  const char* below;
};
const AppFolder kAppFolders[] = {
    {"app_config_dir", Folder::config, ""},         {"app_data_dir", Folder::data, ""},
    {"app_local_data_dir", Folder::local_data, ""}, {"app_cache_dir", Folder::cache, ""},
    {"app_log_dir", Folder::config, "logs"},
};

struct UserFolder {
  const char* op;
  Folder folder;
  const char* name;
};
const UserFolder kUserFolders[] = {
    {"home_dir", Folder::home, "home"},
    {"desktop_dir", Folder::desktop, "desktop"},
    {"document_dir", Folder::documents, "documents"},
    {"download_dir", Folder::downloads, "downloads"},
    {"music_dir", Folder::music, "music"},
    {"picture_dir", Folder::pictures, "pictures"},
    {"public_dir", Folder::public_share, "public"},
    {"template_dir", Folder::templates, "templates"},
    {"video_dir", Folder::videos, "videos"},
    {"config_dir", Folder::config, "configuration"},
    {"data_dir", Folder::data, "data"},
    {"local_data_dir", Folder::local_data, "local data"},
    {"cache_dir", Folder::cache, "cache"},
};

std::expected<std::vector<std::string>, Error> paths_arg(const json& a) {
  auto it = a.find("paths");
  if (it == a.end() || !it->is_array() || !std::ranges::all_of(*it, [](const json& p) { return p.is_string(); })) {
    return std::unexpected(Error{args::wrong("paths", "an array of strings")});
  }
  return it->get<std::vector<std::string>>();
}

// Operations on one path argument.
const std::pair<const char*, std::function<Outcome(const fs::path&, const json&)>> kOnePath[] = {
    {"normalize", [](const fs::path& p, const json&) -> Outcome { return tidy(p); }},
    {"is_absolute", [](const fs::path& p, const json&) -> Outcome { return p.is_absolute(); }},
    {"dirname",
     [](const fs::path& p, const json&) -> Outcome {
       const fs::path trimmed = path_of(tidy(p));
       if (trimmed == trimmed.root_path()) return text_of(trimmed);
       return trimmed.has_parent_path() ? text_of(trimmed.parent_path()) : ".";
     }},
    {"basename",
     [](const fs::path& p, const json& a) -> Outcome {
       auto ext = args::optional_text(a, "ext");
       if (!ext) return std::unexpected(json(ext.error().message));
       std::string base = text_of(path_of(tidy(p)).filename());
       if (*ext && base.size() > (*ext)->size() && base.ends_with(**ext)) base.resize(base.size() - (*ext)->size());
       return base;
     }},
    {"extname", [](const fs::path& p, const json&) -> Outcome { return text_of(path_of(tidy(p)).extension()); }},
};

}  // namespace

std::optional<std::string> program_folder(const System& system, Folder base, std::string_view identifier) {
  auto folder = system.folder(base);
  if (!folder) return std::nullopt;
  return tidy(path_of(*folder) / path_of(identifier));
}

void add_path_services(ServiceTable& table) {
  for (const auto& f : kAppFolders) {
    table.emplace(fmt::format("shell:path.{}", f.op), [&f](ServiceCall call) {
      auto folder = program_folder(call.app.system(), f.base, call.app.context().config.identifier);
      if (!folder) return std::move(call.reply).reject("the user's application-data folder is not known");
      std::move(call.reply).resolve(tidy(path_of(*folder) / f.below));
    });
  }
  for (const auto& f : kUserFolders) {
    table.emplace(fmt::format("shell:path.{}", f.op),
                  [&f](ServiceCall call) { std::move(call.reply).answer(folder_of(call.app, f.folder, f.name)); });
  }
  for (const auto& [name, op] : kOnePath) {
    table.emplace(fmt::format("shell:path.{}", name), [&op](ServiceCall call) {
      auto path = args::text(call.args, "path");
      if (!path) return std::move(call.reply).reject(path.error());
      std::move(call.reply).answer(op(path_of(*path), call.args));
    });
  }
  table.emplace("shell:path.join", [](ServiceCall call) {
    auto paths = paths_arg(call.args);
    if (!paths) return std::move(call.reply).reject(paths.error());
    const std::string_view separator = call.app.system().path_separator();
    std::string joined;
    for (const auto& p : *paths) {
      if (p.empty()) continue;
      if (!joined.empty()) joined += separator;
      joined += p;
    }
    std::move(call.reply).resolve(tidy(path_of(joined)));
  });
  table.emplace("shell:path.resolve", [](ServiceCall call) {
    auto paths = paths_arg(call.args);
    if (!paths) return std::move(call.reply).reject(paths.error());
    std::error_code ec;
    fs::path resolved = fs::current_path(ec);
    if (ec) return std::move(call.reply).reject("the current folder is not known: " + ec.message());
    for (const auto& p : *paths) resolved /= path_of(p);  // an absolute part starts afresh
    std::move(call.reply).resolve(tidy(resolved));
  });
  table.emplace("shell:path.sep",
                [](ServiceCall call) { std::move(call.reply).resolve(call.app.system().path_separator()); });
  table.emplace("shell:path.delimiter",
                [](ServiceCall call) { std::move(call.reply).resolve(call.app.system().path_delimiter()); });
}

}  // namespace shell
