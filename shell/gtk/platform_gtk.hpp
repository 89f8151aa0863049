// Inside the GTK 3 + WebKitGTK 4.1 backend: the platform with its one web context, and the window. Each part
// is a file of its own: the platform (platform_gtk.cpp), the web context with the program origin's scheme
// (web_context_gtk.cpp), the pinned certificates (pinned_trust.cpp), the warm view (warm_view_gtk.cpp)
// and the window (window_gtk.cpp). Private to this folder.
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
#include "shell/platform.hpp"

namespace shell::gtk {

// The name of the bridge's message handler: pages post through window.webkit.messageHandlers.<this>.
inline constexpr const char* kHandlerName = "lumavo";

// How long after the main window's page has loaded, or after another window has closed, the next window's web
// view starts to warm up: the page that is up gets its first paint before a second web process competes for
// the processors.
inline constexpr guint kWarmViewDelayMs = 500;

class GtkPlatform;

class GtkPlatformWindow final : public PlatformWindow {
 public:
  GtkPlatformWindow(GtkPlatform& platform, std::string label) : platform_(platform), label_(std::move(label)) {}
  ~GtkPlatformWindow() override;

  std::expected<void, Error> open(const WindowOptions& options, const std::string& url);
  void deliver_event(const std::string& record) override;
  void deliver_answer(const std::string& envelope) override;
  void evaluate(std::string body, std::function<void(std::expected<nlohmann::json, Error>)> done) override;
  WindowState state() const override;
  void apply(const WindowChange& change) override;
  void close() override;
  void* native() override { return window_.get(); }

 private:
  // The steps of open.
  std::expected<void, Error> connect_bridge(const WindowOptions& options, GPtr<WebKitUserContentManager> content);
  GPtr<GtkWidget> make_view(const WindowOptions& options, GPtr<GtkWidget> warm);
  void make_window(const WindowOptions& options);
  void limit_window_functions(const WindowOptions& options);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  void deliver(const std::string& message);

  GtkPlatform& platform_;
  std::string label_;
  GPtr<WebKitUserContentManager> content_;
  GPtr<GtkWidget> window_;
  WebKitWebView* view_ = nullptr;  // owned by window_
  gulong message_handler_ = 0;
  gulong destroy_handler_ = 0;
  bool destroyed_ = false;
};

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

  std::expected<void, Error> init();
  std::expected<std::unique_ptr<PlatformWindow>, Error> create_window(const WindowOptions& options,
                                                                      const std::string& url) override;
  void run() override { g_main_loop_run(loop_.get()); }
  void quit() override { g_main_loop_quit(loop_.get()); }
  void post(std::function<void()> work) override;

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
