// Preloaded into the UI process of Lumavo and of the baseline alike (LD_PRELOAD), so that one script, the
// same in both, tells the bench when the player page has painted its video's first frame; neither program
// nor any product page changes for it.
//
// Every web view's load of a page whose address holds LUMAVO_BENCH_FRAME_PAGE (e.g. "/about?") gets, in its
// content manager, bench/probe_script.hpp's script at document start, reporting to LUMAVO_BENCH_FRAME_URL
// (and, when set, LUMAVO_BENCH_PLAY_URL). The bench takes the arrival of those requests on its own clock.
// The preload leaves the environment at once: the engine's helper processes do not inherit it.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/probe_script.hpp"

namespace {

__attribute__((constructor)) void leave_the_environment() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using Real = void (*)(WebKitWebView*, const gchar*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  const char* page = std::getenv("LUMAVO_BENCH_FRAME_PAGE");
  const char* report = std::getenv("LUMAVO_BENCH_FRAME_URL");
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (page && report && uri && std::strstr(uri, page) && content &&
      !g_object_get_data(G_OBJECT(content), "lumavo-bench-probe")) {
    const char* play = std::getenv("LUMAVO_BENCH_PLAY_URL");
    const std::string source = bench::probe_script(report, play ? play : "");
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_object_set_data(G_OBJECT(content), "lumavo-bench-probe", GINT_TO_POINTER(1));
  }
  real(view, uri);
}
