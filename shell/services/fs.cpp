// The file-system group. Every path an operation names is checked against the file-system scope before
// anything is read or written; the first one refused answers the call.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "shell/app_impl.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Work = std::function<Outcome(const json& args)>;

std::unexpected<json> failed(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::unexpected(json(fmt::format("cannot {} `{}`: {}", what, path.string(), ec.message())));
}

std::expected<std::string, std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read `{}`", path.string()));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Outcome write_all(const fs::path& path, const std::string& bytes, bool append) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return std::unexpected(json(fmt::format("cannot write `{}`", path.string())));
  }
  return nullptr;
}

std::expected<std::string, std::string> bytes_arg(const json& a) {
  auto data = a.find("data");
  if (data == a.end() || !data->is_array()) return std::unexpected(args::wrong("data", "an array of bytes"));
  std::string bytes;
  bytes.reserve(data->size());
  for (const auto& b : *data) {
    if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::unexpected(args::wrong("data", "an array of bytes"));
    bytes.push_back(static_cast<char>(b.get<unsigned>()));
  }
  return bytes;
}

Outcome read_file(const json& a) {
  auto bytes = read_all(a["path"].get<std::string>());
  if (!bytes) return std::unexpected(json(bytes.error()));
  json out = json::array();
  for (unsigned char c : *bytes) out.push_back(c);
  return out;
}

Outcome read_text(const json& a) {
  auto bytes = read_all(a["path"].get<std::string>());
  if (!bytes) return std::unexpected(json(bytes.error()));
  return *bytes;
}

Outcome write_file(const json& a) {
  auto bytes = bytes_arg(a);
  if (!bytes) return std::unexpected(json(bytes.error()));
  auto append = args::flag(a, "append", false);
  if (!append) return std::unexpected(json(append.error()));
  return write_all(a["path"].get<std::string>(), *bytes, *append);
}

Outcome write_text(const json& a) {
  auto text = args::text(a, "text");
  if (!text) return std::unexpected(json(text.error()));
  auto append = args::flag(a, "append", false);
  if (!append) return std::unexpected(json(append.error()));
  return write_all(a["path"].get<std::string>(), *text, *append);
}

Outcome read_dir(const json& a) {
  fs::path path = a["path"].get<std::string>();
  std::error_code ec;
  json entries = json::array();
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back({{"name", it->path().filename().string()},
                       {"isDirectory", it->is_directory()},
                       {"isFile", it->is_regular_file()},
                       {"isSymlink", it->is_symlink()}});
  }
  if (ec) return failed("list", path, ec);
  return entries;
}

Outcome copy_file(const json& a) {
  fs::path from = a["from"].get<std::string>(), to = a["to"].get<std::string>();
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return failed("copy", from, ec);
  return nullptr;
}

Outcome create_dir(const json& a) {
  fs::path path = a["path"].get<std::string>();
  auto recursive = args::flag(a, "recursive", false);
  if (!recursive) return std::unexpected(json(recursive.error()));
  std::error_code ec;
  bool made = *recursive ? fs::create_directories(path, ec) : fs::create_directory(path, ec);
  if (ec) return failed("create", path, ec);
  if (!made && !*recursive) return std::unexpected(json(fmt::format("`{}` already exists", path.string())));
  return nullptr;
}

Outcome remove_dir(const json& a) {
  fs::path path = a["path"].get<std::string>();
  auto recursive = args::flag(a, "recursive", false);
  if (!recursive) return std::unexpected(json(recursive.error()));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) {
    return std::unexpected(json(fmt::format("`{}` is not a folder", path.string())));
  }
  if (*recursive) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return failed("remove", path, ec);
  return nullptr;
}

Outcome remove_file(const json& a) {
  fs::path path = a["path"].get<std::string>();
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    return std::unexpected(json(fmt::format("`{}` is a folder", path.string())));
  }
  if (!fs::remove(path, ec) && !ec) return std::unexpected(json(fmt::format("`{}` does not exist", path.string())));
  if (ec) return failed("remove", path, ec);
  return nullptr;
}

Outcome rename(const json& a) {
  fs::path from = a["from"].get<std::string>(), to = a["to"].get<std::string>();
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return failed("rename", from, ec);
  return nullptr;
}

Outcome exists(const json& a) {
  std::error_code ec;
  return fs::exists(fs::path(a["path"].get<std::string>()), ec);
}

struct Operation {
  const char* name;
  std::vector<const char*> paths;  // the arguments that name paths
  Work work;
};

const Operation kOperations[] = {
    {"read_file", {"path"}, read_file},   {"read_text", {"path"}, read_text},
    {"write_file", {"path"}, write_file}, {"write_text", {"path"}, write_text},
    {"read_dir", {"path"}, read_dir},     {"copy_file", {"from", "to"}, copy_file},
    {"create_dir", {"path"}, create_dir}, {"remove_dir", {"path"}, remove_dir},
    {"remove_file", {"path"}, remove_file}, {"rename", {"from", "to"}, rename},
    {"exists", {"path"}, exists},
};

}  // namespace

void add_fs_services(ServiceTable& table) {
  for (const auto& op : kOperations) {
    table.emplace(fmt::format("shell:fs.{}", op.name), [&op](ServiceCall call) {
      for (const char* key : op.paths) {
        auto path = args::text(call.args, key);
        if (!path) return std::move(call.reply).reject(path.error());
        if (auto allowed = allow_path(call.app.scopes(), *path); !allowed) return std::move(call.reply).reject(allowed.error());
      }
      std::move(call.reply).answer(op.work(call.args));
    });
  }
}

}  // namespace shell
