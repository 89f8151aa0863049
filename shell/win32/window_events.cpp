// What a window tells its view, and does for it, besides its size: the page's full screen as the window's
// own, the keyboard focus in the page, the window's moves, its size at another DPI, and no view drawn while
// the window is minimized.
#include "shell/win32/platform.hpp"
#include "shell/win32/window.hpp"

namespace shell::win32 {

// The engine only says that an element of the page went full screen (the player's button) or left it;
// making the window full screen, with no title bar and over the taskbar, is the host's part.
void WebView2Window::follow_page_full_screen() {
  std::weak_ptr<WebView2Window*> weak = self_;
  EventRegistrationToken token;
  view_->add_ContainsFullScreenElementChanged(
      handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
          IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
          [weak](ICoreWebView2* sender, IUnknown*) {
            auto self = weak.lock();
            BOOL on = FALSE;
            if (self && *self && sender && SUCCEEDED(sender->get_ContainsFullScreenElement(&on))) {
              (*self)->apply(change::Fullscreen{on != FALSE});
            }
            return S_OK;
          })
          .Get(),
      &token);
}

// The page, not the window around it, takes the keys: space and the arrows reach the player, Tab the cards.
void WebView2Window::focus_view() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

std::optional<LRESULT> WebView2Window::handle_view_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) return std::nullopt;
      // Not the default handling, which would give the focus to the window itself rather than the page.
      focus_view();
      return 0;
    case WM_SETFOCUS: focus_view(); return 0;
    case WM_MOVE:
    case WM_MOVING:
      // The engine's own popups (a drop-down's list, accessibility's) are placed from the window's position.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return std::nullopt;
    case WM_SIZE:
      if (controller_) controller_->put_IsVisible(wparam != SIZE_MINIMIZED);  // nothing drawn while minimized
      return std::nullopt;                                                    // and the bounds follow
    case WM_GETDPISCALEDSIZE: {
      // On a monitor of another scale the client area keeps its logical size: the outer size at the new DPI.
      const UINT dpi = static_cast<UINT>(wparam);
      RECT client;
      ::GetClientRect(hwnd_, &client);
      RECT outer{0, 0, static_cast<LONG>(logical(client.right - client.left) * static_cast<LONG>(dpi) / 96),
                 static_cast<LONG>(logical(client.bottom - client.top) * static_cast<LONG>(dpi) / 96)};
      ::AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
      auto* size = reinterpret_cast<SIZE*>(lparam);
      size->cx = outer.right - outer.left;
      size->cy = outer.bottom - outer.top;
      return TRUE;
    }
    default: return std::nullopt;
  }
}

}  // namespace shell::win32
