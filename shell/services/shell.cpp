// The shell group: running programs (none is in scope) and opening values with the system's default
// handler (only those matching the shell-open rule).
#include <fmt/core.h>

#include "shell/context.hpp"
#include "shell/desktop.hpp"
#include "shell/scopes.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

using nlohmann::json;

// execute runs a program to its end; spawn starts one to talk to. Both ask the shell scope first, and
// no build admits any program, so no child is ever started.
void run_program(ServiceCall call) {
  auto program = args::text(call.args, "program");
  if (!program) return std::move(call.reply).reject(program.error());
  if (auto allowed = allow_program(call.app.scopes(), *program); !allowed)
    return std::move(call.reply).reject(allowed.error());
  std::move(call.reply)
      .reject(fmt::format("program `{}` cannot be run: the shell runs no programs", abridged(*program)));
}

// Talking to a child: there is none, since none can be started.
void to_child(ServiceCall call) {
  auto pid = args::integer(call.args, "pid");
  if (!pid) return std::move(call.reply).reject(pid.error());
  std::move(call.reply).reject(fmt::format("no program started by the shell has the id {}", *pid));
}

void open(ServiceCall call) {
  auto value = args::text(call.args, "path");
  if (!value) return std::move(call.reply).reject(value.error());
  if (auto allowed = allow_open(call.app.scopes(), *value); !allowed)
    return std::move(call.reply).reject(allowed.error());
  if (auto opened = call.app.desktop().open_with_default_handler(*value); !opened) {
    return std::move(call.reply).reject(opened.error().message);
  }
  std::move(call.reply).resolve(nullptr);
}

}  // namespace

void add_shell_services(ServiceTable& table) {
  table.emplace("shell:shell.execute", run_program);
  table.emplace("shell:shell.spawn", run_program);
  table.emplace("shell:shell.write", to_child);
  table.emplace("shell:shell.kill", to_child);
  table.emplace("shell:shell.open", open);
}

}  // namespace shell
