#include "shell/environment.hpp"

#include <fmt/core.h>

namespace shell {

std::expected<EnvironmentPlan, Error> plan_engine_folders(const EnvironmentProbe& probe) {
  const std::string set_home = probe.value("HOME");
  const std::string home = set_home.empty() ? probe.account_home : set_home;
  EnvironmentPlan plan;
  for (const EngineFolder& folder : kEngineFolders) {
    const std::string set = probe.value(folder.variable);
    const std::string fallback =
        folder.default_under_home.empty() ? std::string() : fmt::format("{}/{}", home, folder.default_under_home);
    const std::string used = !set.empty() ? set : folder.variable == "HOME" ? home : fallback;
    if (used.empty() || probe.kind(used) != PathKind::not_folder) continue;
    if (set.empty()) {
      return std::unexpected(Error{fmt::format("{} is not set, and `{}`, the folder used in its place, is not a folder",
                                               folder.variable, used)});
    }
    const bool fallback_usable = fallback.empty() || probe.kind(fallback) != PathKind::not_folder;
    if (!folder.may_drop || !fallback_usable) {
      return std::unexpected(Error{fmt::format("{} is `{}`, which is not a folder", folder.variable, set)});
    }
    plan.drop.emplace_back(folder.variable);
    plan.notes.push_back(
        fallback.empty() ? fmt::format("{} is `{}`, which is not a folder; running without it", folder.variable, set)
                         : fmt::format("{} is `{}`, which is not a folder; using `{}` in its place", folder.variable,
                                       set, fallback));
  }
  return plan;
}

}  // namespace shell
