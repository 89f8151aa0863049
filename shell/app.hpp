// The window shell as start-up sees it: builds the application from a context and runs its event loop. Code
// inside the shell, and the tests that drive a built application, use AppImpl (shell/app_impl.hpp).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/error.hpp"

namespace shell {

// What start-up uses: a builder with the shell's defaults, its handler for page calls, and the run.
class Builder {
 public:
  Builder() = default;
  Builder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Builds the application and runs its event loop, then ends the process with the run's exit code;
  // returns only when building failed, with the error.
  std::expected<void, Error> run(AppContext context) &&;

 private:
  CommandHandler handler_ = [](CommandCall call) {
    std::move(call.reply).reject("command " + call.name + " not found");
  };
};

}  // namespace shell
