// One window of the WebView2 backend: a top-level window of our class and its controller, which arrives
// after the window exists.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/bridge/evaluations.hpp"
#include "shell/platform.hpp"
#include "shell/win32/com.hpp"

namespace shell::win32 {

class WebView2Platform;

// Size limits in logical pixels; unset: none.
struct Limits {
  std::optional<int> min_width, min_height, max_width, max_height;
};

class WebView2Window final : public PlatformWindow {
 public:
  WebView2Window(WebView2Platform& platform, std::string label);
  ~WebView2Window() override;

  std::expected<void, Error> open(const WindowOptions& options, const std::string& url);
  void deliver_event(const std::string& record) override;
  void deliver_answer(const std::string& envelope) override;
  void evaluate(std::string body, std::function<void(std::expected<nlohmann::json, Error>)> done) override;
  WindowState state() const override;
  void apply(const WindowChange& change) override;
  void close() override;
  void* native() override { return hwnd_; }
  // A new view for the window, from the platform's environment (made again), showing its page afresh.
  void restart_view();

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  std::expected<void, Error> start_view();
  void on_controller(ICoreWebView2Controller* controller);
  std::expected<void, Error> wire_view();
  void add_page_script();
  void on_web_message(const std::string& source, const std::string& text);
  void post_to_page(const std::string& json_text);
  // Whether `pem` is the certificate pinned for the host of `uri`.
  bool pinned(const std::string& uri, const std::string& pem) const;
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void fit_view();
  // Logical pixels at the window's DPI in physical ones, and back.
  int physical(double logical) const;
  int logical(int physical) const;
  void resize_client(int width, int height);
  void center();

  WebView2Platform& platform_;
  std::string label_;
  std::wstring url_;
  HWND hwnd_ = nullptr;
  WindowOptions options_;  // what the view is made with, again after the engine's browser process went
  Limits limits_;
  bool closable_ = true;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  // Handlers the engine calls later hold this, not the window: it is cleared when the window goes.
  std::shared_ptr<WebView2Window*> self_;
  // Scripts run for the host whose outcome has not come back from the page yet.
  bridge::Evaluations evaluations_;
  std::optional<WINDOWPLACEMENT> before_fullscreen_;
  LONG_PTR style_before_fullscreen_ = 0;
};

}  // namespace shell::win32
