// Preloaded into the UI process of Lumavo and of the baseline alike (LD_PRELOAD), so that one script, the
// same in both, tells the bench when the player page has painted its video's first frame; neither program
// nor any product page changes for it.
//
// Every web view's load of a page whose address holds LUMAVO_BENCH_FRAME_PAGE (e.g. "/about?") gets, in its
// content manager, a script at document start: once a <video> has its first frame (`loadeddata`, or already
// there) and two animation frames have gone by, so that frame has been drawn, it asks for an image at
// LUMAVO_BENCH_FRAME_URL once. The bench takes the arrival of that request on its own clock.
//
// With LUMAVO_BENCH_PLAY_URL set as well, the same script plays the video once it can, lets it run for
// LUMAVO_BENCH_PLAY_WARMUP seconds, then reports "phase=start" there, and LUMAVO_BENCH_PLAY_SECONDS later
// "phase=end" with the element's own dropped and total frame counts (getVideoPlaybackQuality). The bench reads
// the process tree's CPU time at the two reports. A page may not start sound by itself, so here the host
// starts it as a user would, by asking the page (window.__benchPlay) until it has; Chromium's run allows
// the page's own play() instead (bench/external.cpp), with the same script.
// With LUMAVO_BENCH_SCROLL_URL set, every page gets bench::scroll_script, which reports there how far the page
// has scrolled once it stands still.
// The preload leaves the environment at once: the engine's helper processes do not inherit it.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/probe_script.hpp"

namespace {

__attribute__((constructor)) void leave_the_environment() { unsetenv("LD_PRELOAD"); }

// Asks the page to start playing, as a click on play would, until it plays.
gboolean ask_to_play(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  webkit_web_view_evaluate_javascript(
      view, "window.__benchPlay ? window.__benchPlay() : false", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const guint timer = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(source), "lumavo-bench-play"));
        if (value && jsc_value_to_boolean(value) && timer) {
          g_object_set_data(G_OBJECT(source), "lumavo-bench-play", GUINT_TO_POINTER(G_MAXUINT));
          if (timer != G_MAXUINT) g_source_remove(timer);
        }
        if (value) g_object_unref(value);
      },
      nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using Real = void (*)(WebKitWebView*, const gchar*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  const char* page = std::getenv("LUMAVO_BENCH_FRAME_PAGE");
  const char* report = std::getenv("LUMAVO_BENCH_FRAME_URL");
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const char* scrolled = std::getenv("LUMAVO_BENCH_SCROLL_URL");
  if (scrolled && *scrolled && content && !g_object_get_data(G_OBJECT(content), "lumavo-bench-scroll")) {
    const std::string source = bench::scroll_script(scrolled);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_object_set_data(G_OBJECT(content), "lumavo-bench-scroll", GINT_TO_POINTER(1));
  }
  if (page && report && uri && std::strstr(uri, page) && content &&
      !g_object_get_data(G_OBJECT(content), "lumavo-bench-probe")) {
    const char* play = std::getenv("LUMAVO_BENCH_PLAY_URL");
    const std::string source = bench::probe_script(report, play, bench::env_or("LUMAVO_BENCH_PLAY_WARMUP", "3"),
                                                   bench::env_or("LUMAVO_BENCH_PLAY_SECONDS", "30"));
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_object_set_data(G_OBJECT(content), "lumavo-bench-probe", GINT_TO_POINTER(1));
    if (play && *play && !g_object_get_data(G_OBJECT(view), "lumavo-bench-play")) {
      g_object_set_data(G_OBJECT(view), "lumavo-bench-play",
                        GUINT_TO_POINTER(g_timeout_add_full(G_PRIORITY_DEFAULT, 250, ask_to_play, g_object_ref(view),
                                                            g_object_unref)));
    }
  }
  real(view, uri);
}
