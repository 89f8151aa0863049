// Making the WebView2 environment again and again: a bounded retry of the errors that pass, and after a lost
// browser process, waiting until that process has let go of the user-data folder.
#include <algorithm>
#include <iterator>

#include "shell/win32/platform.hpp"

namespace shell::win32 {
namespace {

// Errors of a folder or process still in use, which pass within a second. Anything else (no runtime, a
// folder that another program's environment holds with other options, bad arguments) stays as it is.
constexpr HRESULT kTransient[] = {
    HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
    HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION),
    HRESULT_FROM_WIN32(ERROR_BUSY),
    HRESULT_FROM_WIN32(ERROR_TIMEOUT),
    E_ACCESSDENIED,
};
constexpr int kAttempts = 4;
constexpr DWORD kRetryDelayMs = 250;
constexpr UINT kBrowserExitWaitMs = 5000;

bool transient(HRESULT result) { return std::ranges::find(kTransient, result) != std::end(kTransient); }

}  // namespace

std::expected<void, Error> WebView2Platform::create_environment() {
  for (int attempt = 1;; ++attempt) {
    HRESULT result = S_OK;
    auto made = try_create_environment(result);
    if (made || attempt == kAttempts || !transient(result)) return made;
    ::Sleep(kRetryDelayMs);
  }
}

void WebView2Platform::watch_browser_exit() {
  auto environment5 = query<ICoreWebView2Environment5>(environment_, IID_ICoreWebView2Environment5);
  if (!environment5) return;
  EventRegistrationToken token;
  environment5->add_BrowserProcessExited(
      handler<ICoreWebView2BrowserProcessExitedEventHandler>(
          IID_ICoreWebView2BrowserProcessExitedEventHandler,
          [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
            browser_exited();
            return S_OK;
          })
          .Get(),
      &token);
}

void WebView2Platform::await_browser_exit(std::string why) {
  awaiting_exit_ = std::move(why);
  ::SetTimer(message_window_, kBrowserExitTimer, kBrowserExitWaitMs, nullptr);
}

// From the event or the timer, whichever comes first; the environment is made from the loop, not inside the
// engine's handler.
void WebView2Platform::browser_exited() {
  ::KillTimer(message_window_, kBrowserExitTimer);
  if (!awaiting_exit_) return;
  std::string why = std::move(*awaiting_exit_);
  awaiting_exit_.reset();
  post([this, why = std::move(why)] { recover_browser_process(why); });
}

}  // namespace shell::win32
