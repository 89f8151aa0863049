// The paths group: the program's own per-user folders, the user's standard folders, and path arithmetic.
// Resolving a folder only names it: nothing is created or read.
#include <filesystem>
#include <vector>

#include <fmt/core.h>

#include "shell/services.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string tidy(const fs::path& p) {
  std::string text = p.lexically_normal().string();
  if (text.empty()) return ".";
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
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
    {"app_config_dir", Folder::config, ""},     {"app_data_dir", Folder::data, ""},
    {"app_local_data_dir", Folder::local_data, ""},   {"app_cache_dir", Folder::cache, ""},
    {"app_log_dir", Folder::config, "logs"},
};

struct UserFolder {
  const char* op;
  Folder folder;
  const char* name;
};
const UserFolder kUserFolders[] = {
    {"home_dir", Folder::home, "home"},           {"desktop_dir", Folder::desktop, "desktop"},
    {"document_dir", Folder::documents, "documents"}, {"download_dir", Folder::downloads, "downloads"},
    {"music_dir", Folder::music, "music"},        {"picture_dir", Folder::pictures, "pictures"},
    {"public_dir", Folder::public_share, "public"}, {"template_dir", Folder::templates, "templates"},
    {"video_dir", Folder::videos, "videos"},      {"config_dir", Folder::config, "configuration"},
    {"data_dir", Folder::data, "data"},           {"local_data_dir", Folder::local_data, "local data"},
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
    {"dirname", [](const fs::path& p, const json&) -> Outcome {
       fs::path trimmed = fs::path(tidy(p));
       if (trimmed == "/") return "/";
       return trimmed.has_parent_path() ? trimmed.parent_path().string() : ".";
     }},
    {"basename", [](const fs::path& p, const json& a) -> Outcome {
       auto ext = args::optional_text(a, "ext");
       if (!ext) return std::unexpected(json(ext.error().message));
       std::string base = fs::path(tidy(p)).filename().string();
       if (*ext && base.size() > (*ext)->size() && base.ends_with(**ext)) base.resize(base.size() - (*ext)->size());
       return base;
     }},
    {"extname", [](const fs::path& p, const json&) -> Outcome { return fs::path(tidy(p)).extension().string(); }},
};

}  // namespace

std::optional<std::string> program_folder(const System& system, Folder base, std::string_view identifier) {
  auto folder = system.folder(base);
  if (!folder) return std::nullopt;
  return tidy(fs::path(*folder) / identifier);
}

void add_path_services(ServiceTable& table) {
  for (const auto& f : kAppFolders) {
    table.emplace(fmt::format("shell:path.{}", f.op), [&f](ServiceCall call) {
      auto folder = program_folder(call.app.system(), f.base, call.app.context().config.identifier);
      if (!folder) return std::move(call.reply).reject("the user's application-data folder is not known");
      std::move(call.reply).resolve(tidy(fs::path(*folder) / f.below));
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
      std::move(call.reply).answer(op(*path, call.args));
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
    std::move(call.reply).resolve(tidy(joined));
  });
  table.emplace("shell:path.resolve", [](ServiceCall call) {
    auto paths = paths_arg(call.args);
    if (!paths) return std::move(call.reply).reject(paths.error());
    std::error_code ec;
    fs::path resolved = fs::current_path(ec);
    if (ec) return std::move(call.reply).reject("the current folder is not known: " + ec.message());
    for (const auto& p : *paths) resolved /= p;  // an absolute part starts afresh
    std::move(call.reply).resolve(tidy(resolved));
  });
  table.emplace("shell:path.sep", [](ServiceCall call) { std::move(call.reply).resolve(call.app.system().path_separator()); });
  table.emplace("shell:path.delimiter",
                [](ServiceCall call) { std::move(call.reply).resolve(call.app.system().path_delimiter()); });
}

}  // namespace shell
