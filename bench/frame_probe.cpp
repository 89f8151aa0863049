// Preloaded into the UI process of Lumavo and of the baseline alike (LD_PRELOAD), so that one script, the
// same in both, tells the bench when the player page has painted its video's first frame; neither program
// nor any product page changes for it.
//
// Every web view's load of a page whose address holds LUMAVO_BENCH_FRAME_PAGE (e.g. "/about?") gets, in its
// content manager, bench/probe_script.hpp's script at document start, reporting to LUMAVO_BENCH_FRAME_URL
// (and, when set, LUMAVO_BENCH_PLAY_URL). The bench takes the arrival of those requests on its own clock.
// With LUMAVO_BENCH_PLAYBACK_URL set, the player page gets bench::playback_script too (over
// LUMAVO_BENCH_PLAYBACK_SECONDS of playback), and the host starts the video as a click on play would; with
// LUMAVO_BENCH_FLOOR_HTML, that page's load shows this document instead (and with LUMAVO_BENCH_FLOOR_START_HTML,
// a view's first other page); with LUMAVO_BENCH_SCROLL_URL, every page gets bench::scroll_script.
// The preload leaves the environment at once: the engine's helper processes do not inherit it.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/probe_script.hpp"

namespace {

__attribute__((constructor)) void leave_the_environment() { unsetenv("LD_PRELOAD"); }

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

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
    add_script(content, bench::scroll_script(scrolled));
    g_object_set_data(G_OBJECT(content), "lumavo-bench-scroll", GINT_TO_POINTER(1));
  }
  // The bench's least start page in place of the first page any view loads other than the player's.
  const char* start = std::getenv("LUMAVO_BENCH_FLOOR_START_HTML");
  if (start && *start && uri && !(page && std::strstr(uri, page)) &&
      !g_object_get_data(G_OBJECT(view), "lumavo-bench-start")) {
    g_object_set_data(G_OBJECT(view), "lumavo-bench-start", GINT_TO_POINTER(1));
    return webkit_web_view_load_html(view, start, uri);
  }
  if (page && report && uri && std::strstr(uri, page) && content &&
      !g_object_get_data(G_OBJECT(content), "lumavo-bench-probe")) {
    const char* play = std::getenv("LUMAVO_BENCH_PLAY_URL");
    const std::string source = bench::probe_script(report, play ? play : "");
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_object_set_data(G_OBJECT(content), "lumavo-bench-probe", GINT_TO_POINTER(1));
    const char* playback = std::getenv("LUMAVO_BENCH_PLAYBACK_URL");
    const char* seconds = std::getenv("LUMAVO_BENCH_PLAYBACK_SECONDS");
    if (playback && *playback && !g_object_get_data(G_OBJECT(view), "lumavo-bench-play")) {
      add_script(content, bench::playback_script(playback, seconds ? std::atof(seconds) : 30));
      g_object_set_data(G_OBJECT(view), "lumavo-bench-play",
                        GUINT_TO_POINTER(g_timeout_add_full(G_PRIORITY_DEFAULT, 250, ask_to_play, g_object_ref(view),
                                                            g_object_unref)));
    }
    // The bench's least page in place of the player's, at the player's address (its origin and query).
    const char* floor = std::getenv("LUMAVO_BENCH_FLOOR_HTML");
    if (floor && *floor) return webkit_web_view_load_html(view, floor, uri);
  }
  real(view, uri);
}
