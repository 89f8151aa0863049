// Inside the GTK 3 + WebKitGTK 4.1 backend: one window, a GtkWindow holding one WebKitWebView. Its parts are
// files of their own: the window (window.cpp), the page's bridge (bridge.cpp) and the navigation policy
// (navigation.cpp). Private to this folder.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/glib/gptr.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

// The name of the bridge's message handler: pages post through window.webkit.messageHandlers.<this>.
inline constexpr const char* kHandlerName = "lumavo";

class GtkPlatform;

class GtkPlatformWindow final : public PlatformWindow {
 public:
  GtkPlatformWindow(GtkPlatform& platform, std::string label) : platform_(platform), label_(std::move(label)) {}
  ~GtkPlatformWindow() override;

  LUMAVO_BACKEND_WINDOW_FUNCTIONS;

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

}  // namespace shell::gtk
