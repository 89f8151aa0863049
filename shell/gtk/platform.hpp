// Inside the GTK 3 + WebKitGTK 4.1 backend: the platform with its one web context and its warm view. Each part
// is a file of its own (docs/backends.md lists them); the window is in window.hpp. Private to this folder.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/glib/gptr.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/environment.hpp"
#include "shell/gtk/gpu_probe.hpp"
#include "shell/gtk/pinned_trust.hpp"
#include "shell/gtk/recovery.hpp"
#include "shell/gtk/window.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

// How long after the main window's page has loaded, or after another window has closed, the next window's web
// view starts to warm up: the page that is up gets its first paint before a second web process competes for
// the processors.
inline constexpr guint kWarmViewDelayMs = 500;

// A web view whose web process is already running, with the content manager it was made with. A window
// takes it instead of making its own, so its page starts loading without waiting for a process to start.
struct WarmView {
  GPtr<WebKitUserContentManager> content;
  GPtr<GtkWidget> view;
};

class GtkPlatform final : public Platform {
 public:
  GtkPlatform(PlatformDelegate& delegate, PlatformSettings settings)
      : delegate_(delegate), settings_(std::move(settings)), loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GtkPlatform() override;

  LUMAVO_BACKEND_PLATFORM_FUNCTIONS;

  PlatformDelegate& delegate() { return delegate_; }
  const PlatformSettings& settings() const { return settings_; }
  WebKitWebContext* context() const { return context_.get(); }
  GdkPixbuf* icon() const { return icon_.get(); }

  // The program shows its main window and opens one more at a time (the player), so while the main window is
  // alone, one view is kept warm for the next window.
  std::optional<WarmView> take_warm_view() { return std::exchange(warm_, std::nullopt); }
  void window_opened() { ++windows_; }
  void window_closed() {
    --windows_;
    want_warm_view();
  }
  void want_warm_view();

  // A page of some window has come up: from now on a page that cannot be shown is that window's trouble.
  void page_came_up() { page_came_up_ = true; }
  // A window's page cannot be shown, the engine starting no process for it: before any page has come up, the
  // program's start has failed (true); after, the window says so itself (false).
  bool page_not_started(const Error& why) {
    if (page_came_up_) return false;
    delegate_.on_start_failed(why);
    return true;
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void warm_view();

  PlatformDelegate& delegate_;
  PlatformSettings settings_;
  GMainLoopPtr loop_;
  GPtr<WebKitWebContext> context_;
  std::unique_ptr<PinnedTrust> trust_;  // goes before the context it refers to
  GPtr<GdkPixbuf> icon_;
  int windows_ = 0;
  guint warm_timer_ = 0;
  std::optional<WarmView> warm_;
  bool page_came_up_ = false;
};

// The web context: ephemeral, sandboxed, with the program origin's scheme served by the delegate and the
// local-file scheme refused.
std::expected<GPtr<WebKitWebContext>, Error> make_web_context(const std::string& scheme,
                                                              WebKitURISchemeRequestCallback serve, gpointer data);

// Answers a scheme request with `body`, moved into the engine's stream without a copy.
void finish_with_body(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                      std::initializer_list<std::pair<const char*, const char*>> extra_headers = {});

}  // namespace shell::gtk
