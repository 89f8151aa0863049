// Script snippets that speak the page side of the bridge protocol (docs/bridge.md).
#pragma once

#include <string>

namespace testing_support {

// Defines `call(cmd, args)` in the page: a promise settled by the host's answer, read by the page's own
// reader of answers (web/src/answer.js), and `settle(promise)`, which records how a promise settled.
std::string call_js();

// Starts recording, in `window.__events`, every event record the page's bridge receives.
inline constexpr const char* kRecordEventsJs = R"JS(
  if (!window.__events) {
    window.__events = [];
    window.addEventListener('lumavo:event', (event) => window.__events.push(event.detail));
  }
)JS";

// Replaces console.log with a recorder, keeping the entries in `window.__console`.
inline constexpr const char* kRecordConsoleJs = R"JS(
  if (!window.__console) {
    window.__console = [];
    const log = console.log.bind(console);
    console.log = (...entries) => { window.__console.push(entries); log(...entries); };
  }
)JS";

// The lesson cards of the catalogue page, in grid order.
inline constexpr const char* kCardsJs =
    "document.querySelectorAll('.layui-container > .grid-container > .grid-container')";

inline std::string with_calls(const std::string& body) { return call_js() + body; }

}  // namespace testing_support
