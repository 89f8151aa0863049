// The system on Windows: the version the kernel reports, the processor, the known folders (roaming and local
// application data apart), and relaunch through the executable's own path.
#include <filesystem>
#include <memory>
#include <string>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <fmt/core.h>

#include "shell/launch.hpp"
#include "shell/system.hpp"
#include "shell/win32/support.hpp"

namespace shell {
namespace {

// The program's configuration and data roam with the user; its local data and cache stay on this machine.
const KNOWNFOLDERID* known_folder(Folder which) {
  switch (which) {
    case Folder::config: return &FOLDERID_RoamingAppData;
    case Folder::data: return &FOLDERID_RoamingAppData;
    case Folder::local_data: return &FOLDERID_LocalAppData;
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

std::string utf8(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return {text.begin(), text.end()};
}

// GetVersionEx answers what the manifest claims to support; ntdll's own call answers the real version.
std::string kernel_version() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!get || get(&info) != 0) return "unknown";
  return fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

std::string processor() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_ARM: return "arm";
  }
  return "unknown";
}

class WindowsSystem final : public System {
 public:
  OsFacts os() const override { return {"windows", "windows", "Windows_NT", kernel_version(), processor()}; }

  std::string_view path_separator() const override { return "\\"; }
  std::string_view path_delimiter() const override { return ";"; }

  std::optional<std::string> folder(Folder which) const override {
    const KNOWNFOLDERID* id = known_folder(which);
    if (!id) return std::nullopt;
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::unique_ptr<wchar_t, TaskMemFree> path(raw);  // freed even when the call fails
    if (FAILED(result) || !path) return std::nullopt;
    return utf8(std::filesystem::path(path.get()));
  }

  std::expected<void, Error> relaunch() const override {
    // The same executable, without arguments: the program reads none.
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
      if (n == 0)
        return std::unexpected(Error{fmt::format("cannot start the program again: error {}", ::GetLastError())});
      if (n < program.size()) {
        program.resize(n);
        break;
      }
      program.resize(program.size() * 2);
    }
    if (auto started = launch_detached(win32::to_utf8(program)); !started) {
      return std::unexpected(Error{fmt::format("cannot start the program again: {}", started.error().message)});
    }
    return {};
  }
};

}  // namespace

const System& this_system() {
  static const WindowsSystem system;
  return system;
}

}  // namespace shell
