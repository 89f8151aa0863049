// The folders the web engine takes from the environment, checked before it starts: the engine's sandbox
// launcher gives up, and the whole program with it, when one of them names something that is not a folder.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace shell {

enum class PathKind {
  missing,  // nothing there yet: the engine makes what it needs, or does without
  folder,
  not_folder,  // a file, a device, or a path that runs through a file
};

struct EngineFolder {
  std::string_view variable;
  std::string_view default_under_home;  // where the engine looks when the variable is unset; empty: nowhere
  bool may_drop;                        // the engine runs without the variable
};

// HOME has no stand-in: the account's home is not what the user asked for.
inline constexpr EngineFolder kEngineFolders[] = {
    {"HOME", "", false},
    {"XDG_DATA_HOME", ".local/share", true},
    {"XDG_CONFIG_HOME", ".config", true},
    {"XDG_CACHE_HOME", ".cache", true},
    {"XDG_RUNTIME_DIR", "", true},  // without it the engine keeps its runtime files in the cache folder
};

struct EnvironmentPlan {
  std::vector<std::string> drop;   // variables to unset before the engine reads them
  std::vector<std::string> notes;  // one line each, saying what was dropped and why
};

struct EnvironmentProbe {
  std::function<std::string(std::string_view)> value;  // a variable's value; empty when unset
  std::string account_home;                            // the home folder when HOME is unset
  std::function<PathKind(const std::string&)> kind;
};

// What to change so that the engine can start, or the sentence saying which variable stops it.
std::expected<EnvironmentPlan, Error> plan_engine_folders(const EnvironmentProbe& probe);

}  // namespace shell
