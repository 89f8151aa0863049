// A window's page whose process ended or hangs: loaded again within the budget, as on GTK (RendererWatch).
#include <cstdio>

#include <fmt/core.h>

#include "shell/win32/webview2_platform.hpp"
#include "shell/win32/webview2_window.hpp"

namespace shell::win32 {

void WebView2Window::renderer_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const bool hangs = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  const auto now = RendererWatch::Clock::now();
  const RendererWatch::Action action = hangs ? renderer_.unresponsive(now) : renderer_.exited(now);
  if (action == RendererWatch::Action::wait) return;
  const std::string why =
      hangs ? fmt::format("it has not answered for {} s", RendererWatch::kHangBound.count()) : "it ended";
  const std::string& name = platform_.settings().application_name;
  if (action == RendererWatch::Action::give_up) {
    fmt::print(stderr,
               "{}: window `{}` lost the engine process showing its page ({}), {} times within {} s; its page is "
               "not loaded again, and the window can be closed\n",
               name, label_, why, ReloadBudget::kLosses, ReloadBudget::kWithin.count());
    std::fflush(stderr);
    return;
  }
  fmt::print(stderr, "{}: window `{}` lost the engine process showing its page ({}); loading the page again\n", name,
             label_, why);
  std::fflush(stderr);
  // The page is gone or given up on; the window shows it afresh, and the page registers anew.
  platform_.delegate().on_page_lost(label_);
  if (view_) view_->Reload();
}

}  // namespace shell::win32
