// The engine's folders in this process's environment, made usable before GTK or the engine reads them.
#pragma once

#include <expected>

#include "shell/error.hpp"

namespace shell::gtk {

// Drops the folder variables the engine can do without that name no folder (with a line on standard error
// for each), or gives the sentence naming the one it cannot start with. Call while no other thread runs.
std::expected<void, Error> prepare_engine_folders();

}  // namespace shell::gtk
