#include "shell/gtk/recovery.hpp"

#include <utility>

#include "shell/diagnostics.hpp"
#include "shell/recovery.hpp"

namespace shell::gtk {
namespace {

struct Watch {
  std::string label;
  std::function<void()> lost;
  ReloadBudget budget;
  bool destroyed = false;  // the window has gone: its view's process ending is no loss
};

struct ReasonText {
  WebKitWebProcessTerminationReason reason;
  const char* text;
};
constexpr ReasonText kReasons[] = {
    {WEBKIT_WEB_PROCESS_CRASHED, "it crashed or was killed"},
    {WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, "it went over its memory limit"},
    {WEBKIT_WEB_PROCESS_TERMINATED_BY_API, "the program ended it"},
};

const char* why(WebKitWebProcessTerminationReason reason) {
  for (const auto& r : kReasons) {
    if (r.reason == reason) return r.text;
  }
  return "for a reason the engine does not name";
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->destroyed) return;
  watch->lost();
  if (watch->budget.allow_after_loss(ReloadBudget::Clock::now())) {
    diagnose("Lumavo: window `{}` lost the engine process showing its page ({}); loading the page again", watch->label,
             why(reason));
    // The engine starts a new process for the load. A page lost while it was still loading is not yet in the
    // history, where a reload would find the one before it (a warm view's blank document) or nothing.
    const char* uri = webkit_web_view_get_uri(view);
    WebKitBackForwardListItem* current =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
    if (uri && (!current || g_strcmp0(webkit_back_forward_list_item_get_uri(current), uri) != 0)) {
      webkit_web_view_load_uri(view, uri);
    } else {
      webkit_web_view_reload(view);
    }
    return;
  }
  diagnose(
      "Lumavo: window `{}` lost the engine process showing its page ({}), {} times within {} s; its page is "
      "not loaded again, and the window can be closed",
      watch->label, why(reason), ReloadBudget::kLosses, ReloadBudget::kWithin.count());
}

}  // namespace

void reload_lost_pages(WebKitWebView* view, std::string label, std::function<void()> lost) {
  auto* watch = new Watch{std::move(label), std::move(lost), {}};
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(&on_terminated), watch,
      [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
  // `lost` may refer to the window, which goes with the widget; the view itself may live on a little.
  g_signal_connect(view, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Watch*>(data)->destroyed = true; }), watch);
}

}  // namespace shell::gtk
