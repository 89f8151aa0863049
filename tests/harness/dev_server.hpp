// The pages' real development server (Vite, as `npm run dev` starts it), run by a test on a copy of web/ so
// that the test may edit the sources while the server watches them, without touching the worktree.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/error.hpp"

namespace testing_support {

// Copies web/ to `to` as a development server serves it: the sources, with the installed packages linked.
std::expected<void, shell::Error> copy_web_sources(const std::filesystem::path& to);

class DevServer {
 public:
  struct Settings {
    std::string catalogue_origin;  // what the pages fetch the catalogue from
    std::string content_origin;    // where the page shell loads video.js from
  };

  // Whether web/node_modules holds the development server at all (it is installed by the setup script).
  static bool installed();
  // Copies web/ into a fresh folder under the build folder, starts the server there on a free loopback port
  // and waits until it accepts connections.
  static std::expected<std::unique_ptr<DevServer>, shell::Error> start(const Settings& settings);
  ~DevServer();  // stops the server and removes the copy
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;                                    // "http://127.0.0.1:<port>"
  const std::filesystem::path& sources() const { return dir_; }  // the copy of web/ being served
  std::string log() const;                                       // what the server printed so far

  // Replaces `from` by `to` in the served copy's file `relative`; false if the file lacks `from`.
  bool edit(const std::filesystem::path& relative, const std::string& from, const std::string& to) const;

 private:
  struct Process;
  DevServer(std::filesystem::path dir, std::unique_ptr<Process> process, std::uint16_t port);
  std::filesystem::path dir_;
  std::unique_ptr<Process> process_;
  std::uint16_t port_;
};

}  // namespace testing_support
