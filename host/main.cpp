// Lumavo's entry point: prepare the shell with the host commands, build the context, run.
#include <cstdio>

#include <fmt/core.h>

#include "host/asset_table.hpp"
#include "host/commands.hpp"
#include "host/config.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

int main() {
  constexpr const char* kFailedRun = "An error occurred while running the lumavo-shell application: {}\n";
  if (auto ready = shell::prepare_environment(); !ready) {
    fmt::print(stderr, kFailedRun, ready.error().message);
    return 101;
  }
  auto settings = host::command_settings(host::kConfig);
  if (!settings) {
    fmt::print(stderr, "Lumavo cannot start: {}\n", settings.error().message);
    return 101;
  }
  auto builder = shell::Builder().commands(host::commands(std::move(*settings)));
  auto context = host::make_context(host::kConfig, host::asset_table());
  if (!context) {
    fmt::print(stderr, "Lumavo cannot start: {}\n", context.error().message);
    return 101;
  }
  if (auto ran = std::move(builder).run(std::move(*context)); !ran) {
    fmt::print(stderr, kFailedRun, ran.error().message);
    return 101;
  }
  return 0;
}
