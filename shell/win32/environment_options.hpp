// The options WebView2 reads when it builds the environment: our custom schemes among them. Written as
// plain COM classes, since the SDK's own helper header needs WRL parts mingw-w64 lacks.
#pragma once

#include <WebView2.h>

#include <string>
#include <vector>

#include "shell/win32/com.hpp"

namespace shell::win32 {

struct SchemeRegistration {
  std::wstring name;                          // "lumavo"
  bool secure = true;                         // a secure context, as https is
  bool has_authority = true;                  // scheme://host/path
  std::vector<std::wstring> allowed_origins;  // origins whose pages may request it; empty: only its own
};

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::vector<SchemeRegistration> schemes);

}  // namespace shell::win32
