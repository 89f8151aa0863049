#include "shell/win32/renderer_watch.hpp"

namespace shell::win32 {

RendererWatch::Action RendererWatch::lost(Clock::time_point now) {
  alive();
  if (budget_.exhausted()) return Action::wait;  // given up already: the window is left as it is
  return budget_.allow_after_loss(now) ? Action::reload : Action::give_up;
}

RendererWatch::Action RendererWatch::exited(Clock::time_point now) { return lost(now); }

RendererWatch::Action RendererWatch::unresponsive(Clock::time_point now) {
  if (!last_report_ || now - *last_report_ > kReportGap) hang_since_ = now;
  last_report_ = now;
  if (now - *hang_since_ < kHangBound) return Action::wait;
  return lost(now);
}

void RendererWatch::alive() {
  hang_since_.reset();
  last_report_.reset();
}

}  // namespace shell::win32
