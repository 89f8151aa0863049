// A window of the WebView2 backend: our window class, sizes in logical pixels at the window's own DPI, the
// controller with an in-private profile, and the view's handlers wired by part (wire_view).
#include "shell/win32/window.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/core.h>

#include "shell/diagnostics.hpp"
#include "shell/win32/browser_features.hpp"
#include "shell/win32/platform.hpp"
#include "shell/win32/support.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace shell::win32 {
namespace {

constexpr UINT kCloseByProgram = WM_APP + 2;

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

DWORD style_of(const WindowOptions& o) {
  DWORD style = o.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP;
  if (o.resizable) style |= WS_THICKFRAME;
  if (o.decorations && o.resizable && o.maximizable) style |= WS_MAXIMIZEBOX;
  if (o.decorations && o.minimizable) style |= WS_MINIMIZEBOX;
  return style;
}

DWORD ex_style_of(const WindowOptions& o) {
  return (o.always_on_top ? WS_EX_TOPMOST : 0) | (o.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW);
}

}  // namespace

WebView2Window::WebView2Window(WebView2Platform& platform, std::string label)
    : platform_(platform), label_(std::move(label)), self_(std::make_shared<WebView2Window*>(this)) {
  platform_.add_window(this);
}

WebView2Window::~WebView2Window() {
  platform_.remove_window(this);
  *self_ = nullptr;
  evaluations_.abandon(Error{fmt::format("window `{}` closed before its script had finished", label_)});
  if (controller_) controller_->Close();
  if (hwnd_) {
    // Gone by the program's own doing: the delegate already knows.
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

int WebView2Window::physical(double logical) const {
  const UINT dpi = hwnd_ ? ::GetDpiForWindow(hwnd_) : USER_DEFAULT_SCREEN_DPI;
  return static_cast<int>(std::lround(logical * dpi / USER_DEFAULT_SCREEN_DPI));
}

int WebView2Window::logical(int physical) const {
  const UINT dpi = hwnd_ ? ::GetDpiForWindow(hwnd_) : USER_DEFAULT_SCREEN_DPI;
  return static_cast<int>(std::lround(static_cast<double>(physical) * USER_DEFAULT_SCREEN_DPI / dpi));
}

// The client area `width` × `height` logical pixels: the outer size follows from the styles at the DPI.
void WebView2Window::resize_client(int width, int height) {
  RECT r{0, 0, physical(width), physical(height)};
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  ::AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, ::GetDpiForWindow(hwnd_));
  ::SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// In the work area of the window's monitor: the taskbar stays uncovered.
void WebView2Window::center() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  RECT outer;
  ::GetWindowRect(hwnd_, &outer);
  const RECT& area = monitor.rcWork;
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  ::SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::expected<void, Error> WebView2Window::open(const WindowOptions& options, const std::string& url) {
  auto title = to_utf16(options.title);
  if (!title) return std::unexpected(title.error());
  auto address = to_utf16(url);
  if (!address) return std::unexpected(address.error());
  url_ = std::move(*address);
  closable_ = options.closable;
  auto limit = [](const std::optional<double>& v) {
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
  };
  limits_ = {limit(options.min_width), limit(options.min_height), limit(options.max_width), limit(options.max_height)};

  hwnd_ = ::CreateWindowExW(ex_style_of(options), platform_.window_class().c_str(), title->c_str(), style_of(options),
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                            ::GetModuleHandleW(nullptr), this);
  if (!hwnd_) return std::unexpected(last_error());
  if (!options.closable) ::EnableMenuItem(::GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  // The window exists before its size is set, so that the size is taken at the DPI of the monitor it is on.
  resize_client(static_cast<int>(options.width), static_cast<int>(options.height));
  if (options.center) {
    center();
  } else if (options.x && options.y) {
    ::SetWindowPos(hwnd_, nullptr, physical(*options.x), physical(*options.y), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (options.content_protected && !::SetWindowDisplayAffinity(hwnd_, WDA_MONITOR)) {
    return std::unexpected(
        Error{fmt::format("window option `contentProtected` cannot be honoured: {}", system_text(::GetLastError()))});
  }

  options_ = options;
  if (auto started = start_view(); !started) return started;
  if (options.maximized) ::ShowWindow(hwnd_, SW_MAXIMIZE);
  if (options.fullscreen) apply(change::Fullscreen{true});
  if (options.visible && !options.maximized) ::ShowWindow(hwnd_, options.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (options.visible && options.focus) ::SetForegroundWindow(hwnd_);
  return {};
}

// The view arrives later, from the loop, with its controller; the page loads once the page script is in place.
std::expected<void, Error> WebView2Window::start_view() {
  auto environment = query<ICoreWebView2Environment10>(ComPtr<ICoreWebView2Environment>(platform_.environment()),
                                                       IID_ICoreWebView2Environment10);
  ComPtr<ICoreWebView2ControllerOptions> controller_options;
  if (!environment || FAILED(environment->CreateCoreWebView2ControllerOptions(&controller_options))) {
    return std::unexpected(Error{"this WebView2 Runtime cannot make in-private views; a newer one is needed"});
  }
  // In private: nothing the pages store outlives the run.
  controller_options->put_IsInPrivateModeEnabled(TRUE);
  std::weak_ptr<WebView2Window*> weak = self_;
  auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak, options = options_](HRESULT result, ICoreWebView2Controller* controller) {
        auto self = weak.lock();
        if (!self || !*self) {
          if (controller) controller->Close();
          return S_OK;
        }
        WebView2Window& window = **self;
        if (FAILED(result) || !controller) {
          diagnose("window `{}` cannot show its page: the WebView2 Runtime made no view for it: {}", window.label_,
                   hresult_text(FAILED(result) ? result : E_POINTER));
          window.close();
          return S_OK;
        }
        window.controller_ = controller;
        if (options.transparent) {
          if (auto c2 = query<ICoreWebView2Controller2>(window.controller_, IID_ICoreWebView2Controller2)) {
            c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
          }
        }
        if (!options.file_drop_enabled) {
          if (auto c4 = query<ICoreWebView2Controller4>(window.controller_, IID_ICoreWebView2Controller4)) {
            c4->put_AllowExternalDrop(FALSE);
          }
        }
        window.on_controller(controller);
        if (window.view_ && options.user_agent) {
          ComPtr<ICoreWebView2Settings> settings;
          window.view_->get_Settings(&settings);
          auto agent = to_utf16(*options.user_agent);
          if (auto s2 = query<ICoreWebView2Settings2>(settings, IID_ICoreWebView2Settings2); s2 && agent) {
            s2->put_UserAgent(agent->c_str());
          }
        }
        if (window.view_ && options.theme) {
          auto v13 = query<ICoreWebView2_13>(window.view_, IID_ICoreWebView2_13);
          ComPtr<ICoreWebView2Profile> profile;
          if (v13 && SUCCEEDED(v13->get_Profile(&profile)) && profile) {
            profile->put_PreferredColorScheme(*options.theme == "dark" ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                                       : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
          }
        }
        if (window.view_) window.add_page_script();
        return S_OK;
      });
  const HRESULT started =
      environment->CreateCoreWebView2ControllerWithOptions(hwnd_, controller_options.Get(), done.Get());
  if (FAILED(started)) {
    return std::unexpected(Error{fmt::format("the WebView2 Runtime cannot make a view: {}", hresult_text(started))});
  }
  return {};
}

void WebView2Window::on_controller(ICoreWebView2Controller* controller) {
  if (FAILED(controller->get_CoreWebView2(&view_)) || !view_) {
    diagnose("window `{}` cannot show its page: its view has no web view", label_);
    return close();
  }
  fit_view();
  controller->put_IsVisible(!::IsIconic(hwnd_));
  if (auto wired = wire_view(); !wired) {
    diagnose("window `{}` cannot show its page: {}", label_, wired.error().message);
    return close();
  }
  if (options_.visible && options_.focus) focus_view();
}

// The view's handlers, each part in the file of its name: serving (web_context.cpp), the navigation policy
// (navigation.cpp), certificates (pinned_trust.cpp), messages (bridge.cpp) and lost processes (recovery.cpp).
std::expected<void, Error> WebView2Window::wire_view() {
  const auto& settings = platform_.settings();
  // The developer tools only where the pages come from the development server.
  restrain_browser(view_.Get(), settings.origin != settings.scheme + "://" + settings.host,
                   settings.application_name);  // browser_features.cpp
  if (auto served = serve_program_origin(); !served) return served;
  keep_to_own_pages();
  follow_page_full_screen();  // window_events.cpp
  if (auto trusted = trust_pinned_certificates(); !trusted) return trusted;
  receive_messages();
  refuse_new_windows();
  watch_processes();
  return {};
}

void WebView2Window::fit_view() {
  if (!controller_) return;
  RECT client;
  ::GetClientRect(hwnd_, &client);
  controller_->put_Bounds(client);
}

LRESULT CALLBACK WebView2Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* window = static_cast<WebView2Window*>(create->lpCreateParams);
    window->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<WebView2Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return window ? window->handle(message, wparam, lparam) : ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT WebView2Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (auto handled = handle_view_message(message, wparam, lparam)) return *handled;
  switch (message) {
    case WM_SIZE: fit_view(); return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      // The limits are for the client area, in logical pixels; the system wants the outer size.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      RECT frame{0, 0, 0, 0};
      ::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), ::GetDpiForWindow(hwnd_));
      const int extra_width = frame.right - frame.left, extra_height = frame.bottom - frame.top;
      if (limits_.min_width) info->ptMinTrackSize.x = physical(*limits_.min_width) + extra_width;
      if (limits_.min_height) info->ptMinTrackSize.y = physical(*limits_.min_height) + extra_height;
      if (limits_.max_width) info->ptMaxTrackSize.x = physical(*limits_.max_width) + extra_width;
      if (limits_.max_height) info->ptMaxTrackSize.y = physical(*limits_.max_height) + extra_height;
      return 0;
    }
    case WM_CLOSE:
      if (closable_) ::DestroyWindow(hwnd_);
      return 0;
    case kCloseByProgram: ::DestroyWindow(hwnd_); return 0;
    case WM_DESTROY: {
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      *self_ = nullptr;
      evaluations_.abandon(Error{fmt::format("window `{}` closed before its script had finished", label_)});
      if (controller_) controller_->Close();
      controller_.Reset();
      view_.Reset();
      hwnd_ = nullptr;
      // The delegate may delete this window object; nothing of it is touched afterwards.
      WebView2Platform& platform = platform_;
      const std::string label = label_;
      platform.delegate().on_window_destroyed(label);
      return 0;
    }
    default: return ::DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

WindowState WebView2Window::state() const {
  WindowState s;
  if (!hwnd_) return s;
  std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_, title.data(), static_cast<int>(title.size()))));
  s.title = to_utf8(title);
  RECT outer, client;
  ::GetWindowRect(hwnd_, &outer);
  ::GetClientRect(hwnd_, &client);
  s.x = logical(outer.left);
  s.y = logical(outer.top);
  s.width = logical(client.right - client.left);
  s.height = logical(client.bottom - client.top);
  s.outer_width = logical(outer.right - outer.left);
  s.outer_height = logical(outer.bottom - outer.top);
  s.scale = static_cast<double>(::GetDpiForWindow(hwnd_)) / USER_DEFAULT_SCREEN_DPI;
  const auto style = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
  s.visible = ::IsWindowVisible(hwnd_);
  s.focused = ::GetForegroundWindow() == hwnd_;
  s.minimized = ::IsIconic(hwnd_);
  s.maximized = ::IsZoomed(hwnd_);
  s.fullscreen = before_fullscreen_.has_value();
  s.resizable = style & WS_THICKFRAME;
  s.decorated = style & WS_CAPTION;
  s.always_on_top = ::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST;
  return s;
}

void WebView2Window::apply(const WindowChange& change) {
  if (!hwnd_) return;
  HWND h = hwnd_;
  auto restyle = [h](int index, LONG_PTR add, LONG_PTR remove) {
    ::SetWindowLongPtrW(h, index, (::GetWindowLongPtrW(h, index) & ~remove) | add);
    ::SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  };
  auto reclamp = [this, h] {
    RECT client;
    ::GetClientRect(h, &client);
    resize_client(logical(client.right - client.left), logical(client.bottom - client.top));
  };
  std::visit(Overloaded{
                 [h](const change::Title& c) {
                   if (auto text = to_utf16(c.text)) ::SetWindowTextW(h, text->c_str());
                 },
                 [this](const change::Size& c) { resize_client(c.width, c.height); },
                 [this, h](const change::Position& c) {
                   ::SetWindowPos(h, nullptr, physical(c.x), physical(c.y), 0, 0,
                                  SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                 },
                 [this](const change::Center&) { center(); },
                 [h](const change::Minimized& c) { ::ShowWindow(h, c.on ? SW_MINIMIZE : SW_RESTORE); },
                 [h](const change::Maximized& c) { ::ShowWindow(h, c.on ? SW_MAXIMIZE : SW_RESTORE); },
                 [this, h](const change::Fullscreen& c) {
                   if (c.on == before_fullscreen_.has_value()) return;
                   if (c.on) {
                     WINDOWPLACEMENT placement{};
                     placement.length = sizeof(placement);
                     ::GetWindowPlacement(h, &placement);
                     before_fullscreen_ = placement;
                     style_before_fullscreen_ = ::GetWindowLongPtrW(h, GWL_STYLE);
                     MONITORINFO monitor{};
                     monitor.cbSize = sizeof(monitor);
                     ::GetMonitorInfoW(::MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &monitor);
                     ::SetWindowLongPtrW(h, GWL_STYLE, (style_before_fullscreen_ & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
                     const RECT& r = monitor.rcMonitor;
                     ::SetWindowPos(h, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
                   } else {
                     ::SetWindowLongPtrW(h, GWL_STYLE, style_before_fullscreen_);
                     ::SetWindowPlacement(h, &*before_fullscreen_);
                     before_fullscreen_.reset();
                     ::SetWindowPos(h, nullptr, 0, 0, 0, 0,
                                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
                   }
                 },
                 [h](const change::Visible& c) { ::ShowWindow(h, c.on ? SW_SHOW : SW_HIDE); },
                 [h](const change::Focus&) { ::SetForegroundWindow(h); },
                 [restyle](const change::Resizable& c) {
                   c.on ? restyle(GWL_STYLE, WS_THICKFRAME | WS_MAXIMIZEBOX, 0)
                        : restyle(GWL_STYLE, 0, WS_THICKFRAME | WS_MAXIMIZEBOX);
                 },
                 [restyle](const change::Decorations& c) {
                   c.on ? restyle(GWL_STYLE, WS_CAPTION | WS_SYSMENU, WS_POPUP)
                        : restyle(GWL_STYLE, WS_POPUP, WS_CAPTION | WS_SYSMENU);
                 },
                 [h](const change::AlwaysOnTop& c) {
                   ::SetWindowPos(h, c.on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                                  SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                 },
                 [restyle](const change::SkipTaskbar& c) {
                   c.on ? restyle(GWL_EXSTYLE, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW)
                        : restyle(GWL_EXSTYLE, WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
                 },
                 [this, reclamp](const change::MinSize& c) {
                   limits_.min_width = c.width;
                   limits_.min_height = c.height;
                   reclamp();
                 },
                 [this, reclamp](const change::MaxSize& c) {
                   limits_.max_width = c.width;
                   limits_.max_height = c.height;
                   reclamp();
                 },
             },
             change);
}

void* WebView2Window::native() { return hwnd_; }

// Later, from the loop: the caller may be one of this window's own handlers. A window that the user may not
// close still closes when the program asks.
void WebView2Window::close() {
  if (hwnd_) ::PostMessageW(hwnd_, kCloseByProgram, 0, 0);
}

}  // namespace shell::win32
