// The WebView2 backend's own classes: the platform (COM, the loader, one environment for every window, the
// message-only window that `post` wakes) and a window with its controller. Nothing outside shell/win32 sees them.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/recovery.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace shell::win32 {

class WebView2Window;

// COM on the UI thread, single-threaded as WebView2 needs, for the platform's life.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

struct IconDeleter {
  void operator()(HICON icon) const {
    if (icon) ::DestroyIcon(icon);
  }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

class WebView2Platform final : public Platform {
 public:
  WebView2Platform(PlatformDelegate& delegate, PlatformSettings settings);
  ~WebView2Platform() override;

  LUMAVO_BACKEND_PLATFORM_FUNCTIONS;

  PlatformDelegate& delegate() { return delegate_; }
  const PlatformSettings& settings() const { return settings_; }
  ICoreWebView2Environment* environment() const { return environment_.Get(); }
  const std::wstring& window_class() const { return class_name_; }
  // The engine's browser process is gone, and every window's view with it: the environment is made again
  // and each window shows its page afresh, unless that keeps happening (ReloadBudget), when the program ends.
  // Each view reports the loss; the views of one loss count once.
  void browser_process_lost(std::string_view why);
  void add_window(WebView2Window* window) { windows_.push_back(window); }
  void remove_window(WebView2Window* window) { std::erase(windows_, window); }

 private:
  static LRESULT CALLBACK message_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted();
  void recover_browser_process(std::string why);
  std::expected<void, Error> register_window_class();
  // With a bounded retry of the errors that pass (shell/win32/environment_retry.cpp).
  std::expected<void, Error> create_environment();
  std::expected<void, Error> try_create_environment(HRESULT& code);
  // After a lost browser process the user-data folder is free only once its processes have gone, which the
  // environment's BrowserProcessExited says; a runtime without it, or silence, gets five seconds.
  void watch_browser_exit();
  void await_browser_exit(std::string why);
  void browser_exited();

  PlatformDelegate& delegate_;
  PlatformSettings settings_;
  ComApartment apartment_;
  std::optional<WebView2Loader> loader_;  // outlives the environment, whose code it holds
  ComPtr<ICoreWebView2Environment> environment_;
  Icon icon_;
  std::wstring class_name_;
  HWND message_window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<WebView2Window*> windows_;  // the open windows, each registered by itself
  ReloadBudget browser_losses_;
  bool recovering_ = false;
  std::optional<std::string> awaiting_exit_;  // why the browser process went, until it has gone
  static constexpr UINT_PTR kBrowserExitTimer = 1;
};

}  // namespace shell::win32
