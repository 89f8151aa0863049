// The bare engine doing Lumavo's job with nothing of ours: GTK windows with one WebKitGTK view each, one
// ephemeral web context with the product's engine settings (sandbox on) but the engine's own default
// acceleration policy, what a program that makes no choice gets; the same web build files served from
// memory on the same custom secure origin (lumavo://localhost) with the same content types, and a
// reply-capable script message handler that echoes. The files are embedded uncompressed at build time, so nothing is
// read or decoded after the process starts. Measuring hooks live here, never in the product.
//
//   lumavo-baseline [--pin PEM] [--second PATH] [--roundtrip N] [--compositing never]
//
// With --compositing never, every view paints without the compositor (hardware-acceleration policy
// "never"), the policy Lumavo picks on a machine without OpenGL in hardware: the engine's own floor for it.
//
// Window 1 shows "/" at once; window 2 shows PATH (e.g. the player's "/about?…") when a line arrives on
// standard input, as a click would open it. Not a signal: the engine's garbage collector suspends threads
// with SIGUSR1, and a handler of ours there would leave it waiting for ever. Prints "load-finished <window>
// <CLOCK_MONOTONIC ns>" per load, and with --roundtrip the echo timings as one JSON line, then quits.
// SIGTERM closes everything.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "bench/roundtrip.hpp"
#include "bench/site.hpp"

namespace {

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ptr = std::unique_ptr<T, Unref>;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The content types Lumavo's asset rules give these files (by their leading bytes, then their extension;
// an unknown extension is text/html there too).
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
    {".woff", "application/font-woff"},
    {".woff2", "application/font-woff"},
    {".ttf", "application/font-sfnt"},
};

std::string_view type_of(std::string_view path) {
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "text/html";
}

struct Baseline {
  std::map<std::string_view, const SiteFile*> site;
  std::vector<std::string> paths{"/"};
  int roundtrip = 0;
  bool compositing = true;
  GMainLoop* loop = nullptr;
  Ptr<WebKitWebContext> context;
  std::vector<GtkWidget*> windows;  // owned by GTK once shown
  int open_windows = 0;
};

// Lumavo's round-trip loop, once the cards are shown (as Lumavo's figure waits for them), or after 10 s
// without them. What goes out and comes back is the text of the same greet call Lumavo's page sends, made
// once: the bare engine carrying the call.
std::string roundtrip_script(int n) {
  return R"JS(
    for (let waited = 0; waited < 10000 && !document.querySelector(".grid-container > .grid-container"); waited += 20)
      await new Promise((resolve) => setTimeout(resolve, 20));
    const message = JSON.stringify({ cmd: "greet", args: { name: "bench" } });
    const one = () => window.webkit.messageHandlers.echo.postMessage(message);
    const answered = (answer) => answer === message;
  )JS" + bench::roundtrip_loop(n);
}

// Any path that is not a file gets the page shell, as the product's history routes need.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Baseline*>(data);
  auto found = self->site.find(webkit_uri_scheme_request_get_path(request));
  if (found == self->site.end()) found = self->site.find("/index.html");
  if (found == self->site.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page shell");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const SiteFile& file = *found->second;
  const std::string type(type_of(file.path));
  Ptr<GInputStream> stream(g_memory_input_stream_new_from_data(file.data, static_cast<gssize>(file.size), nullptr));
  Ptr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file.size)));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<Baseline*>(data);
  int window = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), "bench-window"));
  std::printf("load-finished %d %lld\n", window, now_ns());
  std::fflush(stdout);
  if (self->roundtrip > 0 && window == 1) {
    std::string script = roundtrip_script(self->roundtrip);
    webkit_web_view_call_async_javascript_function(
        view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer d) {
          auto* baseline = static_cast<Baseline*>(d);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* text = jsc_value_to_json(value, 0);
            std::printf("roundtrip %s\n", text ? text : "null");
            g_free(text);
            g_object_unref(value);
          } else {
            std::printf("roundtrip-error %s\n", error ? error->message : "?");
            if (error) g_error_free(error);
          }
          std::fflush(stdout);
          g_main_loop_quit(baseline->loop);
        },
        self);
  }
}

void open_window(Baseline& self, std::size_t index) {
  if (index >= self.paths.size()) return;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self.context.get(), "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (!self.compositing) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_object_set_data(G_OBJECT(view), "bench-window", GINT_TO_POINTER(static_cast<int>(index + 1)));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &self);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), index == 0 ? "Baseline" : "Baseline 2");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  if (index > 0) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* baseline = static_cast<Baseline*>(d);
                     if (--baseline->open_windows == 0) g_main_loop_quit(baseline->loop);
                   }),
                   &self);
  std::string uri = "lumavo://localhost" + self.paths[index];
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show_all(window);
  self.windows.push_back(window);
  ++self.open_windows;
}

}  // namespace

int main(int argc, char** argv) {
  Baseline self;
  for (const SiteFile* file = kSite; file->path; ++file) self.site.emplace(file->path, file);
  std::string pin;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--second") {
      self.paths.push_back(argv[i + 1]);
    } else if (key == "--pin") {
      pin = read_file(argv[i + 1]);
    } else if (key == "--roundtrip") {
      self.roundtrip = std::atoi(argv[i + 1]);
    } else if (key == "--compositing" && std::string_view(argv[i + 1]) == "never") {
      self.compositing = false;
    } else {
      std::fprintf(stderr,
                   "usage: lumavo-baseline [--pin PEM] [--second PATH] [--roundtrip N] [--compositing never]\n");
      return 2;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "lumavo-baseline: cannot open the display\n");
    return 1;
  }
  self.loop = g_main_loop_new(nullptr, FALSE);
  self.context.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_set_sandbox_enabled(self.context.get(), TRUE);
  webkit_web_context_register_uri_scheme(self.context.get(), "lumavo", serve, &self, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self.context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "lumavo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumavo");
  if (!pin.empty()) {
    GError* error = nullptr;
    if (GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pin.c_str(), -1, &error)) {
      webkit_web_context_allow_tls_certificate_for_host(self.context.get(), certificate, "localhost");
      g_object_unref(certificate);
    } else {
      std::fprintf(stderr, "lumavo-baseline: bad certificate: %s\n", error->message);
      g_error_free(error);
      return 1;
    }
  }

  const auto on_input = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
  g_unix_fd_add(
      STDIN_FILENO, on_input,
      +[](gint fd, GIOCondition, gpointer d) -> gboolean {
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return G_SOURCE_REMOVE;  // nobody will ask for the second window
        auto* baseline = static_cast<Baseline*>(d);
        if (std::memchr(buffer, '\n', static_cast<std::size_t>(n))) open_window(*baseline, baseline->windows.size());
        return G_SOURCE_CONTINUE;
      },
      &self);
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer d) -> gboolean {
        g_main_loop_quit(static_cast<Baseline*>(d)->loop);
        return G_SOURCE_REMOVE;
      },
      &self);

  open_window(self, 0);
  g_main_loop_run(self.loop);
  // The web and network processes end with their connection to this process.
  g_main_loop_unref(self.loop);
  return 0;
}
