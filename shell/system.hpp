// The system the program runs on, outside any window: what it is, how it writes paths, the user's folders,
// and starting the program afresh. One implementation per platform, in its system layer's system.cpp (the
// contract: shell/backend.hpp).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

// The user's folders. `data` roams with the user where the system tells the two apart; `local_data` stays on
// this machine.
enum class Folder {
  config,
  data,
  local_data,
  cache,
  home,
  desktop,
  documents,
  downloads,
  music,
  pictures,
  public_share,
  templates,
  videos
};

struct OsFacts {
  std::string platform;  // in the pages' own words: "linux", "windows"
  std::string family;    // "unix", "windows"
  std::string type;      // the kernel's own name: "Linux", "Windows_NT"
  std::string version;   // the kernel's release
  std::string arch;      // "x86_64", "aarch64", …
};

class System {
 public:
  virtual ~System() = default;
  virtual OsFacts os() const = 0;
  // Between the parts of a path, and between the paths of a list.
  virtual std::string_view path_separator() const = 0;
  virtual std::string_view path_delimiter() const = 0;
  // The user's folder of this kind, if the system knows one. Needs no display.
  virtual std::optional<std::string> folder(Folder which) const = 0;
  // Starts this executable again, without arguments (the program reads none); the caller then ends this run.
  virtual std::expected<void, Error> relaunch() const = 0;
};

// The system of this build. Holds no state: every answer is read when asked.
const System& this_system();

// The program's own folder inside the user's folder `base`, named after the program's identifier.
std::optional<std::string> program_folder(const System& system, Folder base, std::string_view identifier);
inline std::optional<std::string> program_folder(Folder base, std::string_view identifier) {
  return program_folder(this_system(), base, identifier);
}

}  // namespace shell
