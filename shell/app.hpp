// The window shell as start-up sees it: builds the application from a context and runs its event loop. Code
// inside the shell, and the tests that drive a built application, use Application (shell/application.hpp).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/router.hpp"

namespace shell {

// What start-up uses: a builder with the shell's defaults, the host's commands as rows of the table of page
// calls, and the run.
class Builder {
 public:
  Builder() = default;
  Builder& commands(std::vector<Command> rows) {
    commands_ = std::move(rows);
    return *this;
  }
  // Takes the calls of names that neither a service nor a command has; by default they are not found.
  Builder& invoke_handler(CommandHandler handler) {
    unmatched_ = std::move(handler);
    return *this;
  }
  // Builds the application and runs its event loop, then ends the process with the run's exit code;
  // returns only when building failed, with the error.
  std::expected<void, Error> run(AppContext context) &&;

 private:
  std::vector<Command> commands_;
  CommandHandler unmatched_;
};

}  // namespace shell
