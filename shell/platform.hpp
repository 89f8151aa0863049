// The seam between the portable shell and one platform's windows and web views, part of the backend contract
// (shell/backend.hpp). The core implements PlatformDelegate; each backend implements Platform and
// PlatformWindow, one part per file (docs/backends.md). The bridge's page script and its wire format are the
// core's (shell/bridge/, docs/bridge.md): a backend injects bridge::page_script with its own
// bridge::Channel and carries text both ways.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/window_options.hpp"
#include "shell/window_state.hpp"

namespace shell {

struct Response {
  int status = 200;
  std::string_view content_type;
  std::string body;
};

// What the backend asks of the core. All calls arrive on the UI thread.
class PlatformDelegate {
 public:
  virtual ~PlatformDelegate() = default;
  // A request to the program origin; `path` is everything after the origin, query included.
  virtual std::expected<Response, Error> serve(std::string_view path) = 0;
  // A message posted by the bridge script of window `label`, whose page is at `page_uri`. `reply` takes the
  // answer text and may be called later, once. A backend without a reply channel splits the reply number off
  // first (bridge::with_reply_number) and posts what `reply` gets as bridge::reply_to_page.
  virtual void on_message(std::string_view label, std::string_view page_uri, std::string_view text,
                          std::function<void(std::string envelope)> reply) = 0;
  // The window is gone (closed by the user, the window manager or the program).
  virtual void on_window_destroyed(std::string_view label) = 0;
  // The page of window `label` has gone with the engine's process behind it; the window stays and may load
  // the page again, which registers what it needs anew.
  virtual void on_page_lost(std::string_view label) = 0;
  // Whether a window may show `uri`: only the program's own pages. Every other navigation, and every new
  // window a page asks the engine for elsewhere, is refused.
  virtual bool may_show(std::string_view uri) const = 0;
  // No window could show its page yet, and the first one cannot: the engine starts no process for it. The
  // program ends as a failed start does, with `why`.
  virtual void on_start_failed(const Error& why) { (void)why; }
};

struct PlatformSettings {
  std::string scheme;  // the program origin's scheme, e.g. "lumavo"
  std::string host;    // and its host name
  std::string origin;  // where bridge pages live: scheme://host, or the development server's origin
  std::string bridge_key;
  WindowIcon icon{};
  std::vector<PinnedCertificate> pinned_certificates;
  std::string identifier;        // the application identifier: the desktop matches windows to its entry by it
  std::string application_name;  // the product name people see
};

class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  // Hands an event record (JSON text) to the page's bridge, as bridge::to_page(ToPage::event, record).
  virtual void deliver_event(const std::string& record) = 0;
  // Hands the page the answer envelope of a call it made together with others, answered after them, as
  // bridge::to_page(ToPage::answer, envelope).
  virtual void deliver_answer(const std::string& envelope) = 0;
  // Runs `body` as an async function in the page's own script world; the result as JSON, or the error text.
  virtual void evaluate(std::string body, std::function<void(std::expected<nlohmann::json, Error>)> done) = 0;
  virtual WindowState state() const = 0;
  virtual void apply(const WindowChange& change) = 0;
  virtual void close() = 0;
  virtual void* native() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Opens a window showing `url`; `label` identifies it to the delegate.
  virtual std::expected<std::unique_ptr<PlatformWindow>, Error> create_window(const WindowOptions& options,
                                                                              const std::string& url) = 0;
  virtual void run() = 0;  // the event loop, until quit()
  virtual void quit() = 0;
  // Runs `work` on the UI thread from the event loop, soon but never inside this call; callable from any
  // thread. `work` is destroyed on the UI thread after it ran.
  virtual void post(std::function<void()> work) = 0;
};

// The backend of this build.
std::expected<std::unique_ptr<Platform>, Error> make_platform(PlatformDelegate& delegate, PlatformSettings settings);

}  // namespace shell
