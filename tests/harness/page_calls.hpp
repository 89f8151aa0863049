// Script snippets that speak the page side of the bridge protocol, as the page's own bridge module does.
#pragma once

#include <string>

namespace testing_support {

// Defines `call(cmd, args)` in the page: a promise settled by the host's answer.
inline constexpr const char* kCallJs = R"JS(
  const call = (cmd, args) => window.__LUMAVO__.post(JSON.stringify({ cmd, args })).then((text) => {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.value;
  });
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
)JS";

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

inline std::string with_calls(const std::string& body) { return std::string(kCallJs) + body; }

}  // namespace testing_support
