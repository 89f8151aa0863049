// Brings a window's page back when the engine's process behind it ends.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/error.hpp"

namespace shell::gtk {

// From now on, when the web process of `view` ends (crashed, killed, out of memory), `lost` runs (the page
// and what it had registered are gone) and the view loads its page again, as long as shell::ReloadBudget
// allows; each time a line on standard error says why. Once it allows no more, the view shows the page saying
// that its page stopped working (shell/given_up.hpp), whose button starts it again with a new budget. The
// watch lasts as long as the view.
//
// A load that shows no sign of life within kStartBound (no process could be started for it: the sandbox
// helper failed, the engine's process could not start) goes to `not_started`, which is true when it has
// dealt with it (the program ends: no page has come up yet); otherwise the view is given up at once.
inline constexpr int kStartBound = 20;  // seconds
void reload_lost_pages(WebKitWebView* view, std::string label, std::function<void()> lost,
                       std::function<bool(const Error&)> not_started);

}  // namespace shell::gtk
