// What the in-process bench programs share: the page's own bridge module run inside a page, and the sample
// catalogue server in a process of its own.
#pragma once

#include <csignal>
#include <cstdio>
#include <expected>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gio/gio.h>

#include "shell/error.hpp"

namespace bench {

// The page's own bridge module, run in the page as a function: its source with the `export` keywords taken
// out, giving back `invoke`. A figure then takes whatever the module does, batching included.
inline std::expected<std::string, shell::Error> bridge_module_js() {
  std::ifstream in(LUMAVO_BRIDGE_MODULE);
  if (!in) return std::unexpected(shell::Error{std::string("cannot read " LUMAVO_BRIDGE_MODULE)});
  std::ostringstream source;
  source << in.rdbuf();
  static const std::regex exported("^export ", std::regex::multiline);
  return "const bridge = (() => {\n" + std::regex_replace(source.str(), exported, "") +
         "\nreturn { invoke };\n})();\n";
}

// The catalogue server in a process of its own, as the program meets it: its sockets then cost the
// application's main loop nothing.
struct ServerProcess {
  GSubprocess* process = nullptr;
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (process) {
      g_subprocess_send_signal(process, SIGTERM);
      g_subprocess_wait(process, nullptr, nullptr);
      g_object_unref(process);
    }
  }
  bool start(const std::string& samples) {
    GError* error = nullptr;
    process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, LUMAVO_SAMPLE_SERVER_EXE, "--port", "843",
                               "--cert", (samples + "/server.pem").c_str(), "--key",
                               (samples + "/server-key.pem").c_str(), "--media", (samples + "/media").c_str(),
                               "--static", LUMAVO_VIDEOJS_DIST, nullptr);
    if (!process) {
      std::fprintf(stderr, "catalogue server: %s\n", error->message);
      g_error_free(error);
      return false;
    }
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
    char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    bool ready = line && g_str_has_prefix(line, "listening");
    g_free(line);
    g_object_unref(lines);
    return ready;
  }
};

}  // namespace bench
