// The file-system group. Every path an operation names is checked against the file-system scope, the first
// one refused answering the call. No build's scope admits any path, so that is where every call ends: the
// group reads, writes and lists nothing, and holds no code that could.
#include <vector>

#include <fmt/core.h>

#include "shell/scopes.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

struct Operation {
  const char* name;
  std::vector<const char*> paths;  // the arguments that name paths
};

const Operation kOperations[] = {
    {"read_file", {"path"}},   {"read_text", {"path"}},       {"write_file", {"path"}}, {"write_text", {"path"}},
    {"read_dir", {"path"}},    {"copy_file", {"from", "to"}}, {"create_dir", {"path"}}, {"remove_dir", {"path"}},
    {"remove_file", {"path"}}, {"rename", {"from", "to"}},    {"exists", {"path"}},
};

}  // namespace

void add_fs_services(ServiceTable& table) {
  for (const auto& op : kOperations) {
    table.emplace(fmt::format("shell:fs.{}", op.name), [&op](ServiceCall call) {
      for (const char* key : op.paths) {
        auto path = args::text(call.args, key);
        if (!path) return std::move(call.reply).reject(path.error());
        if (auto allowed = allow_path(call.app.scopes(), *path); !allowed)
          return std::move(call.reply).reject(allowed.error());
      }
      std::move(call.reply).reject(fmt::format("`{}` cannot be done: the shell touches no file", op.name));
    });
  }
}

}  // namespace shell
