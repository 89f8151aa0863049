// One window of the WebView2 backend: a top-level window of our class and its controller, which arrives
// after the window exists.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/backend.hpp"
#include "shell/bridge/evaluations.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/renderer_watch.hpp"
#include "shell/win32/support.hpp"

namespace shell::win32 {

class WebView2Platform;

// Text the engine handed out, as UTF-8.
inline std::string utf8_of(const CoString& text) { return to_utf8(text.view()); }

// Size limits in logical pixels; unset: none.
struct Limits {
  std::optional<int> min_width, min_height, max_width, max_height;
};

class WebView2Window final : public PlatformWindow {
 public:
  WebView2Window(WebView2Platform& platform, std::string label);
  ~WebView2Window() override;

  LUMAVO_BACKEND_WINDOW_FUNCTIONS;
  // A new view for the window, from the platform's environment (made again), showing its page afresh.
  void restart_view();

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  std::expected<void, Error> start_view();
  void on_controller(ICoreWebView2Controller* controller);
  std::expected<void, Error> wire_view();
  // What the engine's handlers call to reach this window: null once it has gone.
  auto liveness() const {
    return [weak = std::weak_ptr<WebView2Window*>(self_)]() -> WebView2Window* {
      auto self = weak.lock();
      return self ? *self : nullptr;
    };
  }
  // The parts of wire_view, each in the file of its name.
  std::expected<void, Error> serve_program_origin();  // web_context.cpp
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void keep_to_own_pages();  // navigation.cpp
  void refuse_new_windows();
  std::expected<void, Error> trust_pinned_certificates();  // pinned_trust.cpp
  // Whether `pem` is the certificate pinned for the host of `uri`.
  bool pinned(const std::string& uri, const std::string& pem) const;
  void receive_messages();  // bridge.cpp
  void add_page_script();
  void on_web_message(const std::string& source, const std::string& text);
  // The process showing the page ended or hangs (recovery.cpp).
  void renderer_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Given up: the page saying that the window's own stopped working, in place of it (recovery.cpp).
  void show_given_up();
  // Whether a top-frame navigation goes ahead, `ours` telling whether it is to one of our own pages: while
  // the given-up page is asked for, its own navigation; once it is shown, one to our page is its button.
  bool top_navigation_allowed(bool ours);
  void post_to_page(const std::string& json_text);
  void watch_processes();  // recovery.cpp
  void fit_view();
  // shell/win32/window_events.cpp: full screen, focus, moves, DPI and minimizing as the view needs them.
  void follow_page_full_screen();
  void focus_view();
  std::optional<LRESULT> handle_view_message(UINT message, WPARAM wparam, LPARAM lparam);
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
  RendererWatch renderer_;
  // Given up: the page saying so asked for (its navigation not yet seen), then shown.
  enum class GivenUp { no, loading, shown } given_up_ = GivenUp::no;
  std::optional<WINDOWPLACEMENT> before_fullscreen_;
  LONG_PTR style_before_fullscreen_ = 0;
};

}  // namespace shell::win32
