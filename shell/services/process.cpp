// The process group: ending the program with an exit code, and starting it afresh.
#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "shell/app_impl.hpp"
#include "shell/services/args.hpp"

extern char** environ;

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
  // The same executable, without arguments: the program reads none.
  char program[] = "/proc/self/exe";
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, program, nullptr, nullptr, argv, environ); rc != 0) {
    return std::move(call.reply).reject(fmt::format("cannot start the program again: {}", std::strerror(rc)));
  }
  std::move(call.reply).resolve(nullptr);
  call.app.exit(0);
}

}  // namespace

void add_process_services(ServiceTable& table) {
  table.emplace("shell:process.exit", exit_program);
  table.emplace("shell:process.relaunch", relaunch);
}

}  // namespace shell
