// The page script, written here once: a backend supplies only how its engine carries text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge/dom_events.hpp"

namespace shell::bridge {

// What a backend's engine gives the page: an object whose postMessage(text) sends text to the host.
struct Channel {
  // A script expression naming that object, read once when the page starts.
  std::string expression;
  // Whether postMessage returns a promise of the host's answer text. Without that, the script puts a reply
  // number in front of each message (see with_reply_number) and waits for the answer under that number among
  // the messages the host posts to the page, which the object's "message" events carry in `data`.
  bool replies = true;
};

// The script each of our pages runs first, in its top frame: the window's label and `post` on
// window.__LUMAVO__, the key in a closure only; it hands the host's messages to the page as the DOM events
// kEventType and kAnswerType. It installs nothing in a page of another origin.
std::string page_script(const Channel& channel, std::string_view origin, std::string_view label, std::string_view key);

// For an engine without a reply channel: a message as such a page posts it, "<number>:<message>", split into
// its reply number and the message; nothing when it does not start so.
struct Numbered {
  std::uint64_t number;
  std::string_view message;
};
std::optional<Numbered> with_reply_number(std::string_view text);

// For an engine that hands things over by running script in the page: the script that hands `message` (from
// to_page) to our page's bridge, and to nothing else the window may show by then.
std::string delivery_script(std::string_view origin, std::string_view message);

}  // namespace shell::bridge
