// Lost engine processes: a page whose process went or hangs too long is shown afresh (RendererWatch), and when
// the browser process goes, with every view, the environment is made again and each window given a new view,
// as long as ReloadBudget allows. A window that has given up shows a page saying so, whose button starts its
// page again.
#include "shell/win32/window.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "shell/diagnostics.hpp"
#include "shell/given_up.hpp"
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
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: window->renderer_failed(kind); break;
              default:  // a frame's, the GPU's or a helper's process: the engine starts another itself
                break;
            }
            return S_OK;
          })
          .Get(),
      &token);
}

// The process showing the page ended or hangs: loaded again within the budget, as on GTK (RendererWatch).
void WebView2Window::renderer_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const bool hangs = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  const auto now = RendererWatch::Clock::now();
  const RendererWatch::Action action = hangs ? renderer_.unresponsive(now) : renderer_.exited(now);
  if (action == RendererWatch::Action::wait) return;
  const std::string why =
      hangs ? fmt::format("it has not answered for {} s", RendererWatch::kHangBound.count()) : "it ended";
  const std::string& name = platform_.settings().application_name;
  if (action == RendererWatch::Action::give_up) {
    diagnose(
        "{}: window `{}` lost the engine process showing its page ({}), {} times within {} s; its page is "
        "not loaded again, and the window can be closed",
        name, label_, why, ReloadBudget::kLosses, ReloadBudget::kWithin.count());
    return show_given_up();
  }
  diagnose("{}: window `{}` lost the engine process showing its page ({}); loading the page again", name, label_, why);
  // The page is gone or given up on; the window shows it afresh, and the page registers anew.
  platform_.delegate().on_page_lost(label_);
  if (view_) view_->Reload();
}

// The page that says the window's own stopped working, in place of it. The engine gives a page of text the
// origin about:blank, so our page script does nothing in it and the services refuse its calls; its way back
// is a navigation to the page given up, the one it showed, or else the one the window opened with.
void WebView2Window::show_given_up() {
  if (!view_) return;
  std::string restart = to_utf8(url_);
  CoString source;
  if (SUCCEEDED(view_->get_Source(source.out())) && platform_.delegate().may_show(utf8_of(source))) {
    restart = utf8_of(source);
  }
  auto page = to_utf16(given_up_page(label_, restart));
  if (!page) return;
  given_up_ = GivenUp::loading;
  if (const HRESULT hr = view_->NavigateToString(page->c_str()); FAILED(hr)) {
    given_up_ = GivenUp::no;
    diagnose("window `{}` cannot show that its page stopped: {}", label_, hresult_text(hr));
  }
}

bool WebView2Window::top_navigation_allowed(bool ours) {
  switch (given_up_) {
    case GivenUp::no: return ours;
    case GivenUp::loading:  // the given-up page's own navigation, whatever address the engine gives it
      given_up_ = GivenUp::shown;
      return true;
    case GivenUp::shown:
      if (!ours) return false;
      // Its button (or key): the page comes back with a whole budget, and registers anew.
      given_up_ = GivenUp::no;
      renderer_.restart_asked();
      platform_.delegate().on_page_lost(label_);
      diagnose("{}: window `{}` starts its page again, as asked", platform_.settings().application_name, label_);
      return true;
  }
  return ours;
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
  renderer_.restarted();
  given_up_ = GivenUp::no;  // the new view shows the window's page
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
  // Later, from the loop (the caller is one of the engine's own handlers), once the old browser process has
  // let go of the user-data folder.
  recovering_ = true;
  await_browser_exit(std::string(why));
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
