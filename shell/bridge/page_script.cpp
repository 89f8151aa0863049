#include "shell/bridge/page_script.hpp"

#include <charconv>

#include <fmt/core.h>

#include "shell/bridge/answer.hpp"
#include "shell/bridge/script_template.hpp"

namespace shell::bridge {

namespace {

// Hands one message of the host to the page as the DOM event our page's bridge listens for, the value itself
// as the event's detail: an event record as kEventType, a late answer as kAnswerType.
constexpr std::string_view kDeliverJs = R"JS((message) => {
  if (message === null || typeof message !== "object") return;
  for (const [member, type] of [["event", @EVENT@], ["answer", @ANSWER@]]) {
    if (member in message) window.dispatchEvent(new CustomEvent(type, { detail: message[member] }));
  }
})JS";

// The key lives only in this closure, and the channel's postMessage is bound now, before a page script could
// wrap it. The channel may be visible to every frame, but a frame of another origin cannot reach this
// closure, so its messages arrive without the key and are refused.
constexpr std::string_view kPageJs = R"JS((() => {
  if (location.origin !== @ORIGIN@) return;
  const key = @KEY@;
  const channel = @CHANNEL@;
  const send = channel.postMessage.bind(channel);
  const replies = @REPLIES@;
  const deliver = @DELIVER@;
  // Without a reply channel: answers come among the host's messages, under the number their message went with.
  const waiting = new Map();
  let nextReply = 1;
  if (!replies) {
    channel.addEventListener("message", (event) => {
      const message = event.data;
      const answered = message !== null && typeof message === "object" ? waiting.get(message.reply) : undefined;
      if (answered === undefined) return deliver(message);
      waiting.delete(message.reply);
      answered(message.text);
    });
  }
  const post = (text) => {
    if (typeof text !== "string") return Promise.reject(new TypeError("a bridge call is JSON text"));
    if (replies) return send(key + text);
    return new Promise((resolve) => {
      const number = nextReply++;
      waiting.set(number, resolve);
      send(number + ":" + key + text);
    });
  };
  Object.defineProperty(window, "__LUMAVO__", {
    value: Object.freeze({ label: @LABEL@, post }), enumerable: false, configurable: false, writable: false,
  });
})();)JS";

std::string deliver_js() {
  return filled(kDeliverJs, {{"@EVENT@", json_text(kEventType)}, {"@ANSWER@", json_text(kAnswerType)}});
}

}  // namespace

std::string page_script(const Channel& channel, std::string_view origin, std::string_view label, std::string_view key) {
  return filled(kPageJs, {{"@ORIGIN@", json_text(origin)},
                          {"@KEY@", json_text(key)},
                          {"@CHANNEL@", channel.expression},
                          {"@REPLIES@", channel.replies ? "true" : "false"},
                          {"@DELIVER@", deliver_js()},
                          {"@LABEL@", json_text(label)}});
}

std::optional<Numbered> with_reply_number(std::string_view text) {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data() + text.size() || *end != ':') return std::nullopt;
  return Numbered{number, text.substr(static_cast<std::size_t>(end - text.data()) + 1)};
}

std::string delivery_script(std::string_view origin, std::string_view message) {
  return fmt::format("if (location.origin === {}) ({})({});", json_text(origin), deliver_js(), message);
}

}  // namespace shell::bridge
