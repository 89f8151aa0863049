// The process group: ending the program with an exit code, and starting it afresh.
#include "shell/system.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

void exit_program(ServiceCall call) {
  auto code = args::integer(call.args, "code", 0);
  if (!code) return std::move(call.reply).reject(code.error());
  if (*code < 0 || *code > 255) return std::move(call.reply).reject("an exit code is a number from 0 to 255");
  std::move(call.reply).resolve(nullptr);
  call.app.exit(*code);
}

void relaunch(ServiceCall call) {
  if (auto started = call.app.system().relaunch(); !started)
    return std::move(call.reply).reject(started.error().message);
  std::move(call.reply).resolve(nullptr);
  call.app.exit(0);
}

}  // namespace

void add_process_services(ServiceTable& table) {
  table.emplace("shell:process.exit", exit_program);
  table.emplace("shell:process.relaunch", relaunch);
}

}  // namespace shell
