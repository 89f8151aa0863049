// The platform of the WebView2 backend: start-up (COM, the loader, the environment with our schemes), the
// event loop, and `post` through a message-only window.
#include "shell/win32/webview2_platform.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "shell/diagnostics.hpp"
#include "shell/system.hpp"
#include "shell/win32/environment_options.hpp"
#include "shell/win32/support.hpp"
#include "shell/win32/webview2_window.hpp"

namespace shell::win32 {
namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr wchar_t kMessageClass[] = L"Lumavo.Posted";
// The scheme that shows local files by path; its scope is empty, so each request is refused.
constexpr wchar_t kLocalFileScheme[] = L"lumavo-file";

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

// The environment arrives in a completion handler run from the message loop; until then a loop of our own
// runs here, so that building the application stays one call.
std::expected<void, Error> WebView2Platform::create_environment() {
  auto scheme = to_utf16(settings_.scheme);
  auto host = to_utf16(settings_.host);
  auto identifier = to_utf16(settings_.identifier);
  if (!scheme || !host || !identifier) return std::unexpected(Error{"the program origin is not UTF-8"});
  // The runtime keeps its own working files (its EBWebView folder) inside the one it is given; the
  // views are in-private, so no page data stays there.
  auto local = this_system().folder(Folder::local_data);
  if (!local) return std::unexpected(Error{"the local application-data folder is unknown"});
  auto folder = to_utf16(*local + "\\" + settings_.identifier);
  if (!folder) return std::unexpected(folder.error());

  const std::wstring origin = *scheme + L"://" + *host;
  auto options = make_environment_options({
      SchemeRegistration{*scheme, true, true, {origin}},
      SchemeRegistration{kLocalFileScheme, true, false, {origin}},
  });

  struct Pending {
    bool done = false;
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Environment> environment;
  };
  auto pending = std::make_shared<Pending>();
  auto completed = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [pending](HRESULT result, ICoreWebView2Environment* environment) {
        pending->done = true;
        pending->result = result;
        pending->environment = environment;
        return S_OK;
      });
  const HRESULT started = loader_->create_environment()(nullptr, folder->c_str(), options.Get(), completed.Get());
  if (FAILED(started)) {
    return std::unexpected(Error{fmt::format("the WebView2 Runtime could not be started: {}", hresult_text(started))});
  }
  MSG message;
  while (!pending->done) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) ::PostQuitMessage(static_cast<int>(message.wParam));
      return std::unexpected(Error{"the program was ended while the WebView2 Runtime was starting"});
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (FAILED(pending->result) || !pending->environment) {
    return std::unexpected(Error{fmt::format("the WebView2 Runtime could not make its environment: {}",
                                             hresult_text(FAILED(pending->result) ? pending->result : E_POINTER))});
  }
  environment_ = std::move(pending->environment);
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
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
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

namespace shell {

std::expected<std::unique_ptr<Platform>, Error> make_platform(PlatformDelegate& delegate, PlatformSettings settings) {
  auto platform = std::make_unique<win32::WebView2Platform>(delegate, std::move(settings));
  if (auto ready = platform->init(); !ready) return std::unexpected(ready.error());
  return platform;
}

}  // namespace shell
