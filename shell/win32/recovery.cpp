// Lost engine processes: a page whose process went is shown afresh, and when the browser process goes, with
// every view, the environment is made again and each window given a new view, as long as ReloadBudget allows.
#include "shell/win32/window.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>

#include "shell/diagnostics.hpp"
#include "shell/win32/platform.hpp"
#include "shell/win32/support.hpp"

namespace shell::win32 {

// A page whose process went is shown afresh; the browser process going takes every view (the platform's).
void WebView2Window::watch_processes() {
  auto alive = liveness();
  EventRegistrationToken token;
  view_->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            auto* window = alive();
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (!window || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            switch (kind) {
              case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                window->platform_.browser_process_lost("every window's view went with it");
                break;
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                // The page is gone or hangs; the window shows it afresh, and the page registers anew.
                window->platform_.delegate().on_page_lost(window->label_);
                if (window->view_) window->view_->Reload();
                break;
              default:  // a frame's, the GPU's or a helper's process: the engine starts another itself
                break;
            }
            return S_OK;
          })
          .Get(),
      &token);
}

// The engine's browser process went and took this window's view with it; the environment is new. Whatever
// the old view's handlers still hold reaches nothing now.
void WebView2Window::restart_view() {
  if (!hwnd_) return;
  evaluations_.abandon(Error{fmt::format("window `{}` lost its page before its script had finished", label_)});
  *self_ = nullptr;
  self_ = std::make_shared<WebView2Window*>(this);
  if (controller_) controller_->Close();
  controller_.Reset();
  view_.Reset();
  platform_.delegate().on_page_lost(label_);
  if (auto started = start_view(); !started) {
    diagnose("window `{}` cannot show its page again: {}", label_, started.error().message);
    close();
  }
}

void WebView2Platform::browser_process_lost(std::string_view why) {
  if (recovering_) return;  // another view of the same loss
  if (!browser_losses_.allow_after_loss(ReloadBudget::Clock::now())) {
    diagnose("The WebView2 Runtime's browser process ended ({}) {} times within {} seconds, so {} ends too.", why,
             ReloadBudget::kLosses, ReloadBudget::kWithin.count(), settings_.application_name);
    return quit();
  }
  // Later, from the loop: the caller is one of the engine's own handlers.
  recovering_ = true;
  post([this, why = std::string(why)] { recover_browser_process(why); });
}

void WebView2Platform::recover_browser_process(std::string why) {
  recovering_ = false;
  environment_.Reset();
  if (auto made = create_environment(); !made) {
    diagnose("The WebView2 Runtime's browser process ended ({}) and could not be started again ({}), so {} ends too.",
             why, made.error().message, settings_.application_name);
    return quit();
  }
  // A window may close while another is given its view: each is looked up afresh.
  const std::vector<WebView2Window*> windows = windows_;
  for (WebView2Window* window : windows) {
    if (std::find(windows_.begin(), windows_.end(), window) != windows_.end()) window->restart_view();
  }
}

}  // namespace shell::win32
