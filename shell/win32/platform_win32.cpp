// The Windows platform, as far as it exists: it has no web view backend yet (docs/windows.md designs one), so
// building an application fails with that reason and the program takes its failed-start path.
#include <filesystem>
#include <memory>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "shell/app_impl.hpp"
#include "shell/desktop.hpp"
#include "shell/platform.hpp"
#include "shell/services.hpp"

namespace shell {
namespace {
const Error kNoBackend{"this build has no web view backend for Windows"};

// The program's configuration and data roam with the user; its cache stays on this machine.
const KNOWNFOLDERID* known_folder(Folder which) {
  switch (which) {
    case Folder::config: return &FOLDERID_RoamingAppData;
    case Folder::data: return &FOLDERID_RoamingAppData;
    case Folder::cache: return &FOLDERID_LocalAppData;
    case Folder::home: return &FOLDERID_Profile;
    case Folder::desktop: return &FOLDERID_Desktop;
    case Folder::documents: return &FOLDERID_Documents;
    case Folder::downloads: return &FOLDERID_Downloads;
    case Folder::music: return &FOLDERID_Music;
    case Folder::pictures: return &FOLDERID_Pictures;
    case Folder::public_share: return &FOLDERID_Public;
    case Folder::templates: return &FOLDERID_Templates;
    case Folder::videos: return &FOLDERID_Videos;
  }
  return nullptr;
}

struct TaskMemFree {
  void operator()(wchar_t* p) const { ::CoTaskMemFree(p); }
};
}  // namespace

std::optional<std::string> user_folder(Folder which) {
  const KNOWNFOLDERID* id = known_folder(which);
  if (!id) return std::nullopt;
  wchar_t* raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::unique_ptr<wchar_t, TaskMemFree> path(raw);  // freed even when the call fails
  if (FAILED(result) || !path) return std::nullopt;
  const std::u8string utf8 = std::filesystem::path(path.get()).u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::expected<std::unique_ptr<Platform>, Error> make_platform(PlatformDelegate&, PlatformSettings) {
  return std::unexpected(kNoBackend);
}

std::expected<std::unique_ptr<Desktop>, Error> make_desktop() { return std::unexpected(kNoBackend); }

// Pages reach services only through a window, and no window can open here. The operating-system facts and the
// relaunch are the two groups written against POSIX; their Windows forms come with the backend.
void add_os_services(ServiceTable&) {}
void add_process_services(ServiceTable&) {}

}  // namespace shell
