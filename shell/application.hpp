// Inside the shell: the application (built by `Builder`) as its services and its backend see it: its windows,
// the table of page calls, background work. Not for the host.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/bridge/message.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/desktop.hpp"
#include "shell/platform.hpp"
#include "shell/router.hpp"
#include "shell/scopes.hpp"
#include "shell/services/events.hpp"
#include "shell/services/services.hpp"
#include "shell/system.hpp"

namespace shell {

class UiLease;

class Application final : public PlatformDelegate, public ServiceHost {
 public:
  // `commands` are the host's rows of the call table; `unmatched` takes the calls of names no row has (for
  // tests that stand in for the host), which are otherwise not found.
  Application(AppContext context, std::vector<Command> commands, CommandHandler unmatched = {});
  ~Application() override;  // stops the background work still running and waits for it

  std::expected<void, Error> build();
  // Runs the event loop until the last window has closed (exit code 0) or a page ended the program.
  int run();
  // Ends the event loop; the run answers `code`.
  void exit(int code) override;

  const std::string& origin() const { return origin_; }
  Platform& platform() { return *platform_; }
  bool has_window(std::string_view label) const { return windows_.contains(label); }

  // ServiceHost
  const AppContext& context() const override { return context_; }
  const Scopes& scopes() const override { return scopes_; }
  const System& system() const override { return this_system(); }
  Desktop& desktop() override { return *desktop_; }
  Listeners& listeners() override { return listeners_; }
  std::vector<std::string> window_labels() const override;
  PlatformWindow* window(std::string_view label) const override;
  std::expected<void, Error> open_window(const WindowOptions& options) override;
  void close_window(std::string_view label) override;

  // Delivers `event` from window `from` to every window listening for it there or everywhere.
  std::expected<void, Error> emit(std::string_view from, std::string_view event, std::string_view payload);

  // Runs `work` on a thread of its own on behalf of window `label`, then `finish` on the UI thread, unless the
  // window has closed by then (see WindowHandle::run_in_background).
  void start_background(std::string label, WindowHandle::Work work, WindowHandle::Finish finish);

  // PlatformDelegate
  std::expected<Response, Error> serve(std::string_view path) override;
  void on_message(std::string_view label, std::string_view page_uri, std::string_view text,
                  std::function<void(std::string)> reply) override;
  void on_window_destroyed(std::string_view label) override;
  void on_page_lost(std::string_view label) override { listeners_.remove_window(label); }
  void on_start_failed(const Error& why) override {
    start_error_ = why;
    platform_->quit();
  }
  const std::optional<Error>& start_error() const { return start_error_; }
  // Our own pages, and the empty document of a frame (the engine cannot tell a frame's navigation from the
  // window's, so other origins are refused in frames too).
  bool may_show(std::string_view uri) const override {
    return from_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
  }

 private:
  // Routes one call of a message, or answers why it cannot be read, on `reply`, now or later.
  void run_call(std::string_view label, std::string_view page_uri, std::expected<bridge::Message, Error> call,
                ReplyChannel reply);
  void finish_background(std::uint64_t id);
  bool from_origin(std::string_view uri) const;
  std::expected<std::string, Error> resolve_url(std::string_view url) const;

  AppContext context_;
  Router router_;
  std::string key_;
  std::string origin_;
  std::unique_ptr<Platform> platform_;
  std::map<std::string, std::unique_ptr<PlatformWindow>, std::less<>> windows_;
  Listeners listeners_;
  Scopes scopes_;
  std::optional<int> exit_code_;
  std::optional<Error> start_error_;  // the first window's page could not be shown: the run failed
  std::unique_ptr<Desktop> desktop_;  // first to go: its shortcut callbacks refer to this application

  struct BackgroundJob {
    std::string window;
    bool orphaned = false;  // its window has gone: the result goes nowhere
    WindowHandle::Finish finish;
    std::jthread worker;
  };
  std::map<std::uint64_t, BackgroundJob> jobs_;
  std::uint64_t last_job_ = 0;
  // How workers, and answers that come after their batch, get back to this application while it lasts.
  std::shared_ptr<UiLease> lease_;
};

}  // namespace shell
