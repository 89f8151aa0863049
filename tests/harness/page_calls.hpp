// Script snippets that speak the page side of the bridge protocol, as the page's own bridge module does.
#pragma once

#include <string>

namespace testing_support {

// Defines `call(cmd, args)` in the page: a promise settled by the host's answer.
inline constexpr const char* kCallJs = R"JS(
  const call = (cmd, args) => new Promise((resolve, reject) => {
    window.__testCalls = (window.__testCalls || 1000000) + 1;
    const id = window.__testCalls;
    const onReply = (event) => {
      const answer = JSON.parse(event.detail);
      if (answer.id !== id) return;
      window.removeEventListener('lumavo:reply', onReply);
      answer.ok ? resolve(answer.value) : reject(answer.value);
    };
    window.addEventListener('lumavo:reply', onReply);
    window.dispatchEvent(new CustomEvent('lumavo:call', { detail: JSON.stringify({ id, cmd, args }) }));
  });
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
)JS";

// Starts recording, in `window.__events`, every event record the page's bridge receives.
inline constexpr const char* kRecordEventsJs = R"JS(
  if (!window.__events) {
    window.__events = [];
    window.addEventListener('lumavo:event', (event) => window.__events.push(JSON.parse(event.detail)));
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
