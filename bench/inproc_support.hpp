// What the in-process bench programs share: the page's own bridge module run inside a page, and the sample
// catalogue server in a process of its own.
#pragma once

#include <array>
#include <csignal>
#include <cstdio>
#include <expected>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <gio/gio.h>

#include "shell/error.hpp"
#include "shell/launch.hpp"

namespace bench {

// The page's own bridge module, run in the page as a function: its source and that of the answer reader it
// imports, with the `import` lines and `export` keywords taken out and the DOM event names it imports
// given as `domEvents`, giving back `invoke`. A figure then
// takes whatever the module does, batching included. Like a module, it runs once per page however many
// scripts name it: each run adds its window listeners, which keep that run's code and state alive for as
// long as the page lives.
inline std::expected<std::string, shell::Error> bridge_module_js() {
  std::string sources;
  for (const std::string& path : {std::string(LUMAVO_WEB_DIR) + "/src/domEvents.json",
                                  std::string(LUMAVO_WEB_DIR) + "/src/answer.js", std::string(LUMAVO_BRIDGE_MODULE)}) {
    std::ifstream in(path);
    if (!in) return std::unexpected(shell::Error{"cannot read " + path});
    std::ostringstream source;
    source << in.rdbuf();
    sources += (path.ends_with(".json") ? "const domEvents = " + source.str() + ";" : source.str()) + "\n";
  }
  static const std::regex imported("^import [^\n]*$", std::regex::multiline);
  static const std::regex exported("^export ", std::regex::multiline);
  sources = std::regex_replace(std::regex_replace(sources, imported, ""), exported, "");
  return "window.__benchBridge = window.__benchBridge || (() => {\n" + sources +
         "\nreturn { invoke };\n})();\nconst bridge = window.__benchBridge;\n";
}

// The catalogue server in a process of its own, as the program meets it: its sockets then cost the
// application's main loop nothing.
struct ServerProcess {
  std::optional<shell::Child> process;
  ~ServerProcess() {
    if (process) {
      process->terminate();
      (void)process->wait();
    }
  }
  bool start(const std::string& samples) {
    shell::Launch what;
    what.argv = {LUMAVO_SAMPLE_SERVER_EXE,
                 "--port",
                 "843",
                 "--cert",
                 samples + "/server.pem",
                 "--key",
                 samples + "/server-key.pem",
                 "--media",
                 samples + "/media",
                 "--static",
                 LUMAVO_VIDEOJS_DIST};
    what.output = shell::Stream::pipe();
    what.error = shell::Stream::inherit();
    auto started = shell::launch(what);
    if (!started) {
      std::fprintf(stderr, "catalogue server: %s\n", started.error().message.c_str());
      return false;
    }
    process.emplace(std::move(*started));
    std::string line;
    std::array<char, 1> c{};
    while (process->output().read_some(c).value_or(0) == 1 && c[0] != '\n') line += c[0];
    // Its request log is not read: left open, the pipe would fill and stall the server.
    process->output().close();
    return line.starts_with("listening");
  }
};

}  // namespace bench
