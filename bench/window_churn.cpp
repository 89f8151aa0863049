// The bare engine opening and closing windows, with nothing of ours: one ephemeral web context with the
// product's engine settings (sandbox on), and per window a GTK window holding one web view with a user
// content manager of its own, showing a small page until it has loaded, then destroyed. Prints the anonymous
// memory of this (the UI) process after each round. What it gains per round is what the engine itself
// keeps for each window it has shown: the soak's player windows cost Lumavo's UI process at least that.
//
//   lumavo-bench-window-churn [--windows N] [--rounds N]
//
// Its last line, "per window in the last round: <KiB> KiB", is what the soak reads.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/core.h>

#include "bench/process_memory.hpp"
#include "tests/harness/xvfb.hpp"

namespace {

long anonymous_kib() {
  bench::return_free_pages();  // as the soak counts
  return bench::memory_of(::getpid()).anonymous_kib;
}

bool pump_until(bool& done, gint64 timeout_us) {
  const gint64 end = g_get_monotonic_time() + timeout_us;
  while (!done && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  return done;
}

void pump_for(gint64 us) {
  bool never = false;
  pump_until(never, us);
}

// One window, shown until its page has loaded, then destroyed as a close destroys it.
bool churn_one(WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<!doctype html><title>x</title><p>a window</p>", "about:blank");
  gtk_widget_show_all(window);
  const bool ok = pump_until(loaded, 20 * G_USEC_PER_SEC);
  gtk_widget_destroy(window);
  pump_for(20'000);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int windows = 100, rounds = 4;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    if (arg == "--windows" && value > 0) windows = value;
    else if (arg == "--rounds" && value > 0) rounds = value;
    else {
      std::fprintf(stderr, "usage: lumavo-bench-window-churn [--windows N] [--rounds N] (N at least 1)\n");
      return 2;
    }
  }
  testing_support::Xvfb display;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (!churn_one(context)) return 1;  // the engine's first window starts what every later one shares
  pump_for(2 * G_USEC_PER_SEC);
  long last = anonymous_kib();
  double per_window_kib = 0;
  fmt::print("window churn: {} windows per round, {} rounds; UI process anonymous {:.1f} MiB\n", windows, rounds,
             static_cast<double>(last) / 1024.0);
  for (int round = 1; round <= rounds; ++round) {
    for (int i = 0; i < windows; ++i) {
      if (!churn_one(context)) {
        std::fprintf(stderr, "window %d of round %d did not load\n", i, round);
        return 1;
      }
    }
    pump_for(3 * G_USEC_PER_SEC);
    const long now = anonymous_kib();
    per_window_kib = static_cast<double>(now - last) / windows;
    fmt::print("round {}: anonymous {:.1f} MiB ({:+.1f} MiB, {:+.1f} KiB per window)\n", round,
               static_cast<double>(now) / 1024.0, static_cast<double>(now - last) / 1024.0, per_window_kib);
    std::fflush(stdout);
    last = now;
  }
  // The line the soak reads.
  fmt::print("per window in the last round: {:.1f} KiB\n", per_window_kib);
  g_object_unref(context);
  return 0;
}
