#include "shell/recovery.hpp"

namespace shell {

bool ReloadBudget::allow_after_loss(Clock::time_point now) {
  if (exhausted_) return false;
  losses_.push_back(now);
  while (now - losses_.front() >= kWithin) losses_.pop_front();
  // Once given up, the page stays down until the user asks for it again (reset): it is not tried again later.
  exhausted_ = losses_.size() >= static_cast<std::size_t>(kLosses);
  return !exhausted_;
}

}  // namespace shell
