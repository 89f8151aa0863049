/*
 * Finds the WebView2 loader DLL beside the executable, takes two functions from it and asks one of
 * them which runtime is installed; a failed step comes back as an error that says why windows
 * cannot be shown. On success the module handle passes to the returned object, which frees the DLL
 * when it is destroyed, so the function pointer it hands out is usable for that long. The failure
 * paths after loading free the DLL themselves.
 */
#include "shell/win32/webview2_loader.hpp"

#include <fmt/core.h>

#include <utility>

#include "shell/win32/com.hpp"
#include "shell/win32/support.hpp"

namespace shell::win32 {

std::string hresult_text(HRESULT hr) {
  return fmt::format("{} (0x{:08X})", system_text(static_cast<DWORD>(hr)), static_cast<unsigned long>(hr));
}

namespace {

// The folder of this executable, with its closing "\".
std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut, so the buffer doubles, from 260 to
    // 520 and on, until it fits.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

std::expected<WebView2Loader, Error> WebView2Loader::load() {
  // By its full path: the DLL beside the program, never one found elsewhere on the search path.
  const std::wstring path = program_folder() + L"WebView2Loader.dll";
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (!module) {
    return std::unexpected(Error{
        fmt::format("the WebView2 Runtime cannot be reached, because the WebView2 loader {} could not be loaded: {}",
                    to_utf8(path), system_text(::GetLastError()))});
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<BrowserVersion>(
      reinterpret_cast<void*>(::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!create || !version) {
    ::FreeLibrary(module);
    return std::unexpected(Error{fmt::format(
        "the WebView2 Runtime cannot be reached, because {} is not the WebView2 loader (it lacks its functions)",
        to_utf8(path))});
  }
  CoString found;
  const HRESULT hr = version(nullptr, found.out());
  // A call that succeeds but names no version counts as no runtime.
  if (FAILED(hr) || found.view().empty()) {
    ::FreeLibrary(module);
    return std::unexpected(Error{fmt::format(
        "the Microsoft Edge WebView2 Runtime is not installed, and the program's windows need it (the WebView2 "
        "loader found none: {})",
        FAILED(hr) ? hresult_text(hr) : std::string("no version"))});
  }
  return WebView2Loader(module, create, std::wstring(found.view()));
}

// The source's handle becomes null, so its destructor does not free the DLL now owned here.
WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), create_(other.create_), version_(std::move(other.version_)) {}

WebView2Loader::~WebView2Loader() {
  if (module_) ::FreeLibrary(module_);
}

}  // namespace shell::win32
