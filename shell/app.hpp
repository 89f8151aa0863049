// The window shell: builds the application from a context and runs its event loop.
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

class AppImpl;

// A built application: the program origin, the bridge, and its open windows. Owned by whoever built it;
// `Builder::run` builds one and runs it to the end.
class App {
 public:
  static std::expected<std::unique_ptr<App>, Error> build(AppContext context, CommandHandler handler);
  ~App();

  // Runs the event loop until the last window has closed (answering 0) or a page ended the program
  // (answering the exit code it gave).
  int run();

  const AppContext& context() const;

  // Windows by label.
  std::vector<std::string> window_labels() const;
  bool has_window(std::string_view label) const;
  std::expected<void, Error> open_window(const WindowOptions& options);
  void close_window(std::string_view label);

  // Emits an event from the window `from`; delivered to every window listening for it for all windows or
  // for that label.
  std::expected<void, Error> emit(std::string_view from, std::string_view event, std::string_view payload);

  // The platform's native window of a label (a GtkWindow* on GTK), for code that knows the backend.
  void* native_window(std::string_view label) const;

  // Evaluates `body` as the body of an async function in the page of window `label` (main script world)
  // and hands its JSON-serialised result, or the exception text, to `done`.
  void evaluate(std::string_view label, std::string body,
                std::function<void(std::expected<nlohmann::json, Error>)> done);

 private:
  explicit App(std::unique_ptr<AppImpl> impl);
  std::unique_ptr<AppImpl> impl_;
};

// Fits the process's environment to this platform's engine, or says why it cannot start; the first thing
// the entry point does, before any code reads the environment's folders (the engine's library keeps
// what it read first).
std::expected<void, Error> prepare_environment();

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
