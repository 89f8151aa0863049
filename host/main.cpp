// Lumavo's entry point: prepare the shell with the host commands, build the context, run.
#include "host/asset_table.hpp"
#include "host/commands.hpp"
#include "host/config.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/diagnostics.hpp"

int main() {
  // Before anything else opens a file: whatever standard error is, a line on it never ends the program.
  shell::prepare_standard_streams();
  constexpr const char* kFailedRun = "An error occurred while running the lumavo-shell application: {}";
  if (auto ready = shell::prepare_environment(); !ready) {
    shell::diagnose(kFailedRun, ready.error().message);
    return 101;
  }
  auto settings = host::command_settings(host::kConfig);
  if (!settings) {
    shell::diagnose("Lumavo cannot start: {}", settings.error().message);
    return 101;
  }
  auto builder = shell::Builder().commands(host::commands(std::move(*settings)));
  auto context = host::make_context(host::kConfig, host::asset_table());
  if (!context) {
    shell::diagnose("Lumavo cannot start: {}", context.error().message);
    return 101;
  }
  if (auto ran = std::move(builder).run(std::move(*context)); !ran) {
    shell::diagnose(kFailedRun, ran.error().message);
    return 101;
  }
  return 0;
}
