#include "shell/gtk/recovery.hpp"

#include <utility>

#include <fmt/core.h>

#include "shell/diagnostics.hpp"
#include "shell/given_up.hpp"
#include "shell/recovery.hpp"

namespace shell::gtk {
namespace {

// Given up: the view shows the page saying so (shell/given_up.hpp), loading it, then showing it.
enum class GivenUp { no, loading, shown };

struct Watch {
  std::string label;
  std::function<void()> lost;
  ReloadBudget budget;
  bool destroyed = false;  // the window has gone: its view's process ending is no loss
  GivenUp given_up = GivenUp::no;
  std::function<bool(const Error&)> not_started;
  WebKitWebView* view = nullptr;  // the watch lives as long as the view
  guint start_timer = 0;          // armed while a load waits for its process
  bool ending_stuck = false;      // the program ends the view's stuck process: that is no loss
};

gboolean on_no_sign_of_life(gpointer data);

// Each load we start waits for a sign of life from its process, for kStartBound at most.
void arm(Watch& watch) {
  if (watch.start_timer) g_source_remove(watch.start_timer);
  watch.start_timer = g_timeout_add_seconds(kStartBound, &on_no_sign_of_life, &watch);
}

void disarm(Watch& watch) {
  if (watch.start_timer) g_source_remove(std::exchange(watch.start_timer, 0));
}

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

// The page that says the window's own stopped working, in place of it. Its address stays the given-up page's,
// so its way back is to that address.
void show_given_up(WebKitWebView* view, Watch& watch) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;  // nothing was shown yet: nothing to start again
  const std::string restart(uri);
  watch.given_up = GivenUp::loading;
  webkit_web_view_load_html(view, given_up_page(watch.label, restart).c_str(), restart.c_str());
  arm(watch);
}

gboolean on_no_sign_of_life(gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  watch.start_timer = 0;
  if (watch.destroyed) return G_SOURCE_REMOVE;
  if (watch.given_up != GivenUp::no) {
    diagnose(
        "Lumavo: window `{}`: the engine started no process even for the page saying its page stopped; it is "
        "left as it is",
        watch.label);
    return G_SOURCE_REMOVE;
  }
  const Error why{
      fmt::format("the engine could not start a process to show the page of window `{}` (nothing came "
                  "of it within {} s)",
                  watch.label, kStartBound)};
  if (watch.not_started(why)) return G_SOURCE_REMOVE;
  diagnose("Lumavo: {}; the window says that its page stopped", why.message);
  // The stuck start goes, so that the page saying so is given a process of its own.
  watch.ending_stuck = true;
  webkit_web_view_terminate_web_process(watch.view);
  show_given_up(watch.view, watch);
  return G_SOURCE_REMOVE;
}

// A load that starts while the given-up page is shown is its button (or key): the page gets its budget anew.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  disarm(*watch);  // its process is there
  if (event == WEBKIT_LOAD_STARTED) watch->ending_stuck = false;
  if (watch->given_up == GivenUp::loading && event == WEBKIT_LOAD_FINISHED) {
    watch->given_up = GivenUp::shown;
  } else if (watch->given_up == GivenUp::shown && event == WEBKIT_LOAD_STARTED) {
    watch->given_up = GivenUp::no;
    watch->budget.reset();
    diagnose("Lumavo: window `{}` starts its page again, as asked", watch->label);
  }
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->destroyed) return;
  disarm(*watch);
  if (std::exchange(watch->ending_stuck, false)) return;
  watch->lost();
  if (watch->given_up != GivenUp::no) {
    // Not even the page saying so can stay up: nothing more is tried.
    diagnose("Lumavo: window `{}` lost the engine process showing that its page stopped ({}); it is left as it is",
             watch->label, why(reason));
    return;
  }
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
    arm(*watch);
    return;
  }
  diagnose(
      "Lumavo: window `{}` lost the engine process showing its page ({}), {} times within {} s; its page is "
      "not loaded again, and the window can be closed",
      watch->label, why(reason), ReloadBudget::kLosses, ReloadBudget::kWithin.count());
  show_given_up(view, *watch);
}

}  // namespace

void reload_lost_pages(WebKitWebView* view, std::string label, std::function<void()> lost,
                       std::function<bool(const Error&)> not_started) {
  auto* watch = new Watch;
  watch->label = std::move(label);
  watch->lost = std::move(lost);
  watch->not_started = std::move(not_started);
  watch->view = view;
  arm(*watch);  // the window's first load follows at once
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(&on_terminated), watch,
      [](gpointer data, GClosure*) {
        auto* gone = static_cast<Watch*>(data);
        disarm(*gone);
        delete gone;
      },
      GConnectFlags(0));
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), watch);
  // `lost` may refer to the window, which goes with the widget; the view itself may live on a little.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* closing = static_cast<Watch*>(data);
                     closing->destroyed = true;
                     disarm(*closing);
                   }),
                   watch);
}

}  // namespace shell::gtk
