// The engine's own browser features, which these windows do without as GTK's do: a context menu trimmed to
// the same kinds of items, no downloads, no developer tools outside development builds, no status bubble, none
// of the browser's accelerator keys (reload, print, find, zoom), no swipe navigation, no autofill or saved
// passwords. The page's own keys are untouched: the engine hands every key to the page either way.
#pragma once

#include <WebView2.h>

#include <string>

namespace shell::win32 {

void restrain_browser(ICoreWebView2* view, bool developer_tools, const std::string& application_name);

}  // namespace shell::win32
