// The host side of the script bridge, independent of any web engine: the run's key, the messages pages
// post, the answers they get, and which listeners an event reaches.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"
#include "shell/error.hpp"

namespace shell::bridge {

// Made up afresh for each run; the bridge script in each of our pages puts it in front of every message it posts.
std::string make_key();

struct Message {
  nlohmann::json id;  // the page's call id, if it gave one, handed back with the answer
  std::string cmd;
  nlohmann::json args;
};

// How deeply arrays and objects may nest in one message. Our pages need a handful of levels (the calls
// made together, a call, its arguments); the limit keeps every later step that walks a value, such as
// copying it or writing it back, far from the end of the stack. A deeper message is refused whole.
inline constexpr int kMaxDepth = 128;

// A message is the run's key followed by JSON text: one call {"cmd", "args"}, or an array of calls
// {"id", "cmd", "args"} that the page made together. One that does not start with the key, is not JSON or
// nests deeper than kMaxDepth is refused.
std::expected<nlohmann::json, Error> open_message(std::string_view text, std::string_view key);

// Whether a message holds calls made together, judged from its text alone (it starts with "[" after the
// key), so that even one that cannot be read is answered as the page waits for it: with an array.
bool made_together(std::string_view text, std::string_view key);

// One call of a message. Its id, if it gives one, is a number, a string or null.
std::expected<Message, Error> read_call(nlohmann::json call);

// A page message, read: the calls in it, each read or refused on its own, or the refusal of the whole message.
// `together` says whether the page waits for an array of answers, also when the message was refused.
struct Read {
  bool together = false;
  std::expected<std::vector<std::expected<Message, Error>>, Error> calls;
};
// The one reader of a page message: the key, the JSON text and its depth, the batch rule and each call.
Read read_message(std::string_view text, std::string_view key);

// The answer as the page reads it: {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"value":…}.
std::string envelope(const nlohmann::json& id, const Outcome& outcome);

// Event names: letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

// The record a listener receives: {"event","windowLabel","payload","id"}.
std::string event_record(std::string_view event, std::string_view from, std::string_view payload, std::uint64_t id);

// --- The page script. It is written here once; a backend supplies only how its engine carries text.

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
// window.__LUMAVO__, the key in a closure only. It installs nothing in a page of another origin.
std::string page_script(const Channel& channel, std::string_view origin, std::string_view label, std::string_view key);

// What the host hands a page, as JSON text: {"event": record} or {"answer": envelope}, given as JSON text.
enum class ToPage { event, answer };
std::string to_page(ToPage kind, std::string_view value);
// For an engine without a reply channel: the answer text of the message numbered `number`, as the host posts it.
std::string reply_to_page(std::uint64_t number, std::string_view answer);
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

// Scripts run in a page for the host, for an engine whose own script call does not wait for a promise
// (WebView2's ExecuteScript): the body runs as an async function's body, and its outcome comes back as a
// message through the page's channel, "eval:<token>{"id":…,"ok":value}" or "eval:<token>{"id":…,"error":text}".
// Each evaluation has a token of its own, made up afresh: a page cannot settle one it was not given.
class Evaluations {
 public:
  using Done = std::function<void(std::expected<nlohmann::json, Error>)>;
  struct Started {
    std::uint64_t id;
    std::string script;  // for the engine to run in the page
  };
  // `channel` is the expression of the page's channel object (Channel::expression).
  Started start(std::string_view channel, std::string_view body, Done done);
  // Whether `text`, a message from the page, is an evaluation's outcome: if so, the evaluation it names
  // (with its token) is settled, once; one that names none, or is not read, settles nothing.
  bool settle(std::string_view text);
  // The engine did not run the script of evaluation `id`.
  void fail(std::uint64_t id, Error why);
  // Settles every evaluation still waiting with `why` (the window has gone).
  void abandon(const Error& why);
  std::size_t waiting() const { return pending_.size(); }

 private:
  struct Pending {
    std::uint64_t id;
    std::string token;
    Done done;
  };
  std::vector<Pending> pending_;
  std::uint64_t next_id_ = 1;
};

// Listeners registered by pages: per window, for one event name, for all windows or one label.
class Listeners {
 public:
  struct Delivery {
    std::string window;
    std::uint64_t id;
  };

  std::uint64_t add(std::string window, std::string event, std::optional<std::string> target);
  bool remove(std::string_view window, std::uint64_t id);
  void remove_window(std::string_view window);
  // Who receives `event` emitted from the window `from`, in registration order.
  std::vector<Delivery> match(std::string_view event, std::string_view from) const;

 private:
  struct Entry {
    std::uint64_t id;
    std::string window;
    std::string event;
    std::optional<std::string> target;
  };
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace shell::bridge
