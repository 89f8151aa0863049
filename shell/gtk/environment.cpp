#include "shell/gtk/environment.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <glib.h>

#include "shell/backend.hpp"
#include "shell/diagnostics.hpp"
#include "shell/environment.hpp"

namespace shell::gtk {
namespace {

// A path through a file (ENOTDIR) can no more hold the engine's folders than a file can.
PathKind kind_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? PathKind::folder : PathKind::not_folder;
  return errno == ENOTDIR ? PathKind::not_folder : PathKind::missing;
}

// Where GLib looks when HOME is unset: the account's entry.
std::string account_home() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

}  // namespace

std::expected<void, Error> prepare_engine_folders() {
  EnvironmentProbe probe{[](std::string_view name) {
                           const char* value = g_getenv(std::string(name).c_str());
                           return std::string(value ? value : "");
                         },
                         account_home(), &kind_of};
  auto plan = plan_engine_folders(probe);
  if (!plan) return std::unexpected(plan.error());
  for (const std::string& variable : plan->drop) g_unsetenv(variable.c_str());
  for (const std::string& note : plan->notes) diagnose("Lumavo: {}", note);
  return {};
}

}  // namespace shell::gtk

namespace shell {

std::expected<void, Error> prepare_environment() { return gtk::prepare_engine_folders(); }

}  // namespace shell
