// lumavo-sample-server: the sample catalogue and media server, for trying the program out and for tests.
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "shell/glib/gptr.hpp"
#include "tools/sample_server/server.hpp"

namespace {

// Exit codes let a caller tell a bad command line (2) from a server that could not start (1).
constexpr int kUsageError = 2;
constexpr int kStartError = 1;

// Prints the problem and the help text to stderr and hands back the exit code, so main can return
// its result directly.
int usage(GOptionContext* context, const std::string& problem) {
  const shell::glib::GChars help(g_option_context_get_help(context, TRUE, nullptr));
  fmt::print(stderr, "lumavo-sample-server: {}\n\n{}", problem, help.get());
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  // -1 stands for "not given", because 0 is a valid request for a free port.
  gint port = -1;
  gchar* cert = nullptr;
  gchar* key = nullptr;
  gchar* media = nullptr;
  gchar* static_dir = nullptr;
  gchar* allow_origin = nullptr;
  GOptionEntry entries[] = {
      {"port", 0, 0, G_OPTION_ARG_INT, &port, "Port on 127.0.0.1 (0: any free port)", "N"},
      {"cert", 0, 0, G_OPTION_ARG_FILENAME, &cert, "PEM certificate", "F"},
      {"key", 0, 0, G_OPTION_ARG_FILENAME, &key, "PEM private key", "F"},
      {"media", 0, 0, G_OPTION_ARG_FILENAME, &media, "Folder served under /media/", "DIR"},
      {"static", 0, 0, G_OPTION_ARG_FILENAME, &static_dir, "Folder served under /8.10.0/ (the video player's dist)",
       "DIR"},
      {"allow-origin", 0, 0, G_OPTION_ARG_STRING, &allow_origin,
       "Origin of the pages that may read the answers (default lumavo://localhost; the development build's pages "
       "are at http://127.0.0.1:1420)",
       "ORIGIN"},
      GOptionEntry{},  // end of the list
  };
  const shell::glib::GOptionContextPtr context(g_option_context_new("- serve the sample lesson catalogue over HTTPS"));
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  g_option_context_set_help_enabled(context.get(), TRUE);

  GError* raw_error = nullptr;
  // Parsing removes the options it knows from argv, so whatever remains after the program name is
  // caught by the argc test below.
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, &raw_error) != FALSE;
  const shell::glib::GErrorPtr error(raw_error);
  // GOption hands back newly allocated strings.
  const shell::glib::GChars cert_owner(cert), key_owner(key), media_owner(media), static_owner(static_dir),
      origin_owner(allow_origin);
  if (!parsed) return usage(context.get(), shell::glib::error_text(error));
  if (argc > 1) return usage(context.get(), fmt::format("unexpected argument \"{}\"", argv[1]));
  // Checked before the cast to 16 bits, which would turn 70000 into 4464.
  if (port < 0 || port > std::numeric_limits<std::uint16_t>::max())
    return usage(context.get(), "--port N is required, 0 to 65535");
  if (cert == nullptr || key == nullptr) return usage(context.get(), "--cert F and --key F are required");
  if (media == nullptr) return usage(context.get(), "--media DIR is required");

  sample::Options options;
  options.port = static_cast<std::uint16_t>(port);
  options.cert_file = cert;
  options.key_file = key;
  options.media_dir = media;
  // A null pointer must not reach std::string; skipping the assignment keeps the default from
  // Options.
  if (static_dir != nullptr) options.static_dir = static_dir;
  if (allow_origin != nullptr) options.allowed_origin = allow_origin;
  options.log_requests = true;

  // Listening starts here, but requests wait until the loop below runs the context the server is
  // attached to.
  auto server = sample::Server::start(std::move(options));
  if (!server) {
    fmt::print(stderr, "lumavo-sample-server: {}\n", server.error().message);
    return kStartError;
  }

  const shell::glib::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  const auto quit = +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    // Keeps the source installed after a signal, so the ids given to g_source_remove below are
    // still valid.
    return G_SOURCE_CONTINUE;
  };
  const guint on_int = g_unix_signal_add(SIGINT, quit, loop.get());
  const guint on_term = g_unix_signal_add(SIGTERM, quit, loop.get());

  // Printed after a successful start, with the real port when 0 was asked for. The flush gets the
  // line through a pipe at once.
  fmt::print("listening on {}\n", (*server)->origin());
  std::fflush(stdout);
  g_main_loop_run(loop.get());

  // The signal sources hold a raw pointer to the loop, so they go before it does.
  g_source_remove(on_int);
  g_source_remove(on_term);
  server->reset();
  return 0;
}
