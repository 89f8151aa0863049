// What a window does when the engine says the process showing its page has ended or stopped answering.
// An ended one: the page is loaded again, within the budget GTK's windows have (ReloadBudget). A hanging one
// is reported again every few seconds for as long as it hangs, and most hangs pass (a long script, a busy
// machine): the page is loaded again only once the reports have gone on for kHangBound, so a lesson that is
// playing is not restarted by a short hang. Times are given, so that sequences can be tested as a table.
#pragma once

#include <chrono>
#include <optional>

#include "shell/recovery.hpp"

namespace shell::win32 {

class RendererWatch {
 public:
  using Clock = ReloadBudget::Clock;
  // Twenty seconds of a page that answers nothing is longer than a learner waits for it, and far longer than
  // the pauses that pass by themselves (a slow synchronous request, a decoder catching up, a swapping system).
  static constexpr std::chrono::seconds kHangBound{20};
  // The engine repeats its report every few seconds while the process hangs: a report after a longer silence
  // is a new hang, the process having answered in between.
  static constexpr std::chrono::seconds kReportGap{10};

  enum class Action { wait, reload, give_up };

  Action exited(Clock::time_point now);
  Action unresponsive(Clock::time_point now);
  // The page answered (it posted a message): a hang, if there was one, is over.
  void alive();
  // A new view with a new process: whatever hang was counted belongs to the old one.
  void restarted() { alive(); }
  // The user asked for the given-up page again: it gets the whole budget anew.
  void restart_asked() {
    alive();
    budget_.reset();
  }

 private:
  Action lost(Clock::time_point now);

  ReloadBudget budget_;
  std::optional<Clock::time_point> hang_since_, last_report_;
};

}  // namespace shell::win32
