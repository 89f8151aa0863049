// Microsoft's WebView2 loader, loaded when the program starts rather than linked: a missing import would end
// the process before main, and the program must instead report the missing runtime on its failed-start path.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <string>

#include "shell/error.hpp"

namespace shell::win32 {

class WebView2Loader {
 public:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  // WebView2Loader.dll from the program's own folder, and the runtime's version through it.
  static std::expected<WebView2Loader, Error> load();

  WebView2Loader(WebView2Loader&& other) noexcept;
  WebView2Loader& operator=(WebView2Loader&&) = delete;
  ~WebView2Loader();

  const std::wstring& runtime_version() const { return version_; }
  CreateEnvironment create_environment() const { return create_; }

 private:
  WebView2Loader(HMODULE module, CreateEnvironment create, std::wstring version)
      : module_(module), create_(create), version_(std::move(version)) {}
  HMODULE module_;
  CreateEnvironment create_;
  std::wstring version_;
};

// An HRESULT as the system words it, with its number: "The system cannot find the file specified. (0x80070002)".
std::string hresult_text(HRESULT hr);

}  // namespace shell::win32
