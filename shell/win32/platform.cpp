// The platform of the WebView2 backend: start-up (COM, the loader, the environment: web_context.cpp), the
// event loop, and `post` through a message-only window.
#include "shell/win32/platform.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/core.h>

#include "shell/win32/support.hpp"
#include "shell/win32/window.hpp"

namespace shell::win32 {
namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr wchar_t kMessageClass[] = L"Lumavo.Posted";

// The window icon's RGBA rows as an icon of the system's: BGRA, top row first, the alpha channel as it is.
Icon make_icon(const WindowIcon& rgba) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = kIconSide;
  header.bV5Height = -static_cast<LONG>(kIconSide);  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour =
      ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  HBITMAP mask = ::CreateBitmap(kIconSide, kIconSide, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  Icon icon(::CreateIconIndirect(&info));
  ::DeleteObject(mask);
  ::DeleteObject(colour);
  return icon;
}

}  // namespace

WebView2Platform::WebView2Platform(PlatformDelegate& delegate, PlatformSettings settings)
    : delegate_(delegate), settings_(std::move(settings)) {}

WebView2Platform::~WebView2Platform() {
  environment_.Reset();
  if (message_window_) ::DestroyWindow(message_window_);
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  ::UnregisterClassW(kMessageClass, instance);
  if (!class_name_.empty()) ::UnregisterClassW(class_name_.c_str(), instance);
}

std::expected<void, Error> WebView2Platform::init() {
  if (FAILED(apartment_.result())) {
    return std::unexpected(
        Error{fmt::format("cannot start COM on the UI thread: {}", hresult_text(apartment_.result()))});
  }
  auto loader = WebView2Loader::load();
  if (!loader) return std::unexpected(loader.error());
  loader_.emplace(std::move(*loader));

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW posted{};
  posted.cbSize = sizeof(posted);
  posted.lpfnWndProc = &WebView2Platform::message_window_proc;
  posted.hInstance = instance;
  posted.lpszClassName = kMessageClass;
  if (!::RegisterClassExW(&posted)) return std::unexpected(last_error());
  message_window_ = ::CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (!message_window_) return std::unexpected(last_error());

  if (auto registered = register_window_class(); !registered) return registered;
  return create_environment();
}

std::expected<void, Error> WebView2Platform::register_window_class() {
  auto name = to_utf16(settings_.identifier);
  if (!name) return std::unexpected(name.error());
  icon_ = make_icon(settings_.icon);
  WNDCLASSEXW window{};
  window.cbSize = sizeof(window);
  window.style = CS_HREDRAW | CS_VREDRAW;
  window.lpfnWndProc = &WebView2Window::window_proc;
  window.hInstance = ::GetModuleHandleW(nullptr);
  window.hIcon = icon_.get();
  window.hIconSm = icon_.get();
  window.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window.lpszClassName = name->c_str();
  if (!::RegisterClassExW(&window)) return std::unexpected(last_error());
  class_name_ = std::move(*name);
  return {};
}

std::expected<std::unique_ptr<PlatformWindow>, Error> WebView2Platform::create_window(const WindowOptions& options,
                                                                                      const std::string& url) {
  auto window = std::make_unique<WebView2Window>(*this, options.label);
  if (auto opened = window->open(options, url); !opened) return std::unexpected(opened.error());
  return window;
}

void WebView2Platform::run() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void WebView2Platform::quit() { ::PostQuitMessage(0); }

// PostMessageW may be called from any thread; the window procedure runs on the UI thread.
void WebView2Platform::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  ::PostMessageW(message_window_, kRunPosted, 0, 0);
}

void WebView2Platform::run_posted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
  }
}

LRESULT CALLBACK WebView2Platform::message_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == kRunPosted) {
    if (auto* self = reinterpret_cast<WebView2Platform*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->run_posted();
    return 0;
  } else if (message == WM_TIMER && wparam == kBrowserExitTimer) {
    if (auto* self = reinterpret_cast<WebView2Platform*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      self->browser_exited();
    }
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace shell::win32

namespace shell {

std::expected<std::unique_ptr<Platform>, Error> make_platform(PlatformDelegate& delegate, PlatformSettings settings) {
  auto platform = std::make_unique<win32::WebView2Platform>(delegate, std::move(settings));
  if (auto ready = platform->init(); !ready) return std::unexpected(ready.error());
  return platform;
}

}  // namespace shell
