// The window's navigation policy: our own pages only, in the top frame and in frames; no new windows from the
// engine.
#include "shell/win32/window.hpp"

#include "shell/win32/platform.hpp"
#include "shell/win32/support.hpp"

namespace shell::win32 {

void WebView2Window::keep_to_own_pages() {
  auto alive = liveness();
  EventRegistrationToken token;
  // Our own pages only, in the top frame and in every frame; the delegate decides what is ours. In the top
  // frame the window's page saying it has given up comes in too (recovery.cpp).
  auto policy = [alive](bool top) {
    return handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [alive, top](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          CoString uri;
          args->get_Uri(uri.out());
          auto* window = alive();
          const bool ours = window && *uri.out() && window->platform_.delegate().may_show(utf8_of(uri));
          const bool allowed = window && (top ? window->top_navigation_allowed(ours) : ours);
          if (!allowed) args->put_Cancel(TRUE);
          return S_OK;
        });
  };
  view_->add_NavigationStarting(policy(true).Get(), &token);
  view_->add_FrameNavigationStarting(policy(false).Get(), &token);
}

void WebView2Window::refuse_new_windows() {
  EventRegistrationToken token;
  // The shell opens windows through its window service only; a page's window.open gets null.
  view_->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                    IID_ICoreWebView2NewWindowRequestedEventHandler,
                                    [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                      args->put_Handled(TRUE);
                                      return S_OK;
                                    })
                                    .Get(),
                                &token);
}

}  // namespace shell::win32
