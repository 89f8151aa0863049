// The system on Linux: the kernel's own facts from uname, GLib's user folders (XDG), and relaunch through
// the kernel's name for this executable.
#include <sys/utsname.h>

#include <fmt/core.h>
#include <glib.h>

#include "shell/launch.hpp"
#include "shell/system.hpp"

namespace shell {
namespace {

std::optional<std::string> special(GUserDirectory d) {
  const char* dir = g_get_user_special_dir(d);
  return dir ? std::optional<std::string>(dir) : std::nullopt;
}

class PosixSystem final : public System {
 public:
  OsFacts os() const override {
    utsname u{};
    if (::uname(&u) != 0) return {"linux", "unix", "unknown", "unknown", "unknown"};
    return {"linux", "unix", u.sysname, u.release, u.machine};
  }

  std::string_view path_separator() const override { return "/"; }
  std::string_view path_delimiter() const override { return ":"; }

  // XDG has one data folder: local and roaming data are the same here.
  std::optional<std::string> folder(Folder which) const override {
    switch (which) {
      case Folder::config: return g_get_user_config_dir();
      case Folder::data: return g_get_user_data_dir();
      case Folder::local_data: return g_get_user_data_dir();
      case Folder::cache: return g_get_user_cache_dir();
      case Folder::home: return g_get_home_dir();
      case Folder::desktop: return special(G_USER_DIRECTORY_DESKTOP);
      case Folder::documents: return special(G_USER_DIRECTORY_DOCUMENTS);
      case Folder::downloads: return special(G_USER_DIRECTORY_DOWNLOAD);
      case Folder::music: return special(G_USER_DIRECTORY_MUSIC);
      case Folder::pictures: return special(G_USER_DIRECTORY_PICTURES);
      case Folder::public_share: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
      case Folder::templates: return special(G_USER_DIRECTORY_TEMPLATES);
      case Folder::videos: return special(G_USER_DIRECTORY_VIDEOS);
    }
    return std::nullopt;
  }

  std::expected<void, Error> relaunch() const override {
    // The same executable, without arguments: the program reads none.
    if (auto started = launch_detached("/proc/self/exe"); !started) {
      return std::unexpected(Error{fmt::format("cannot start the program again: {}", started.error().message)});
    }
    return {};
  }
};

}  // namespace

const System& this_system() {
  static const PosixSystem system;
  return system;
}

}  // namespace shell
