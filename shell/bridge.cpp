/*
 * Carries JSON between the host and the scripts of its web pages, in both directions. A page's
 * calls arrive as text that starts with the run's key; read_message checks the key, parses, and
 * yields one result per call, and envelope writes an answer. Scripts for the page are built by
 * filling templates. Evaluations keeps a callback for each script sent out until settle, fail or
 * abandon takes it. Events go through Listeners: emit and emit_to ask match who listens, then hand
 * each window a record carrying that listener's id.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <charconv>
#include <random>
#include <utility>

#include <fmt/core.h>

#include "shell/services.hpp"

namespace shell::bridge {

using nlohmann::json;

namespace {
// Bytes that are not UTF-8 become U+FFFD; with the default handler dump would throw. The result
// also serves as a quoted JavaScript literal in the script templates.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

// Each draw is padded to eight hex digits (10 gives "0000000a"), so four make 32 characters.
// Evaluations::settle cuts its token at that length.
std::string make_key() {
  std::random_device device;
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", device());
  return key;
}

std::expected<json, Error> open_message(std::string_view text, std::string_view key) {
  // An empty key is refused by itself, since every text starts with the empty string. Nothing is
  // parsed before the key has matched.
  if (key.empty() || !text.starts_with(key)) return std::unexpected(Error{"bridge message without the run's key"});
  // The parser itself keeps its nesting on the heap; the callback sees each container open with the number
  // of containers around it, and past the limit keeps nothing more.
  bool too_deep = false;
  auto within_limit = [&too_deep](int depth, json::parse_event_t event, json&) {
    // The outermost container opens at depth 0, so exactly kMaxDepth levels pass and the next one
    // trips the limit.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      too_deep = true;
    }
    return !too_deep;
  };
  json message = json::parse(text.substr(key.size()), within_limit, /*allow_exceptions=*/false);
  // Asked before is_discarded, because dropping values in the callback can leave a discarded
  // result too, which would then be reported as bad JSON.
  if (too_deep) {
    return std::unexpected(
        Error{fmt::format("bridge message nests arrays and objects deeper than {} levels", kMaxDepth)});
  }
  if (message.is_discarded()) return std::unexpected(Error{"bridge message is not JSON text"});
  if (!message.is_object() && !message.is_array()) return std::unexpected(Error{"bridge message is not a JSON object"});
  return message;
}

// Looks only at the first character after the key, so it has an answer even for text that does not
// parse: key + " [1," is still true. read_message can thus report the form alongside the error.
bool made_together(std::string_view text, std::string_view key) {
  if (key.empty() || !text.starts_with(key)) return false;
  text.remove_prefix(key.size());
  auto first = text.find_first_not_of(" \t\n\r");  // JSON's white space
  return first != std::string_view::npos && text[first] == '[';
}

std::expected<Message, Error> read_call(json call) {
  if (!call.is_object()) return std::unexpected(Error{"bridge message is not a JSON object"});
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return std::unexpected(Error{"bridge message without a command"});
  // A call without an id is treated like one whose id is null.
  json id = nullptr;
  if (auto given = call.find("id"); given != call.end()) {
    if (!given->is_number() && !given->is_string() && !given->is_null()) {
      return std::unexpected(Error{"a call's id is a number, a string or null"});
    }
    id = std::move(*given);
  }
  auto args = call.find("args");
  // The three members are separate values, so moving one out leaves the iterators to the others
  // usable. Arguments of any JSON kind pass here; only absent ones become an empty object.
  return Message{std::move(id), std::move(cmd->get_ref<std::string&>()),
                 args == call.end() ? json::object() : std::move(*args)};
}

// Failure has two levels. A bad key or bad JSON fails `calls` as a whole, while a bad call in an
// array fails only its own place: [{"cmd":"a"}, 5] gives a message, then an error, in that order.
// An empty array gives no calls.
Read read_message(std::string_view text, std::string_view key) {
  Read read{.together = made_together(text, key), .calls = {}};
  auto message = open_message(text, key);
  if (!message) {
    read.calls = std::unexpected(std::move(message.error()));
    return read;
  }
  std::vector<std::expected<Message, Error>> calls;
  if (message->is_array()) {
    for (auto& call : *message) calls.push_back(read_call(std::move(call)));
  } else {
    calls.push_back(read_call(std::move(*message)));
  }
  read.calls = std::move(calls);
  return read;
}

// `value` holds the result or the error, and `ok` says which: id 7 with the result true becomes
// {"id":7,"ok":true,"value":true}.
std::string envelope(const json& id, const Outcome& outcome) {
  return dumped({{"id", id}, {"ok", outcome.has_value()}, {"value", outcome ? *outcome : outcome.error()}});
}

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// The payload goes in as a JSON string, not as parsed JSON: {"a":1} is written as "{\"a\":1}", and
// the receiver has to parse it again.
std::string event_record(std::string_view event, std::string_view from, std::string_view payload, std::uint64_t id) {
  return dumped({{"event", event}, {"windowLabel", from}, {"payload", payload}, {"id", id}});
}

namespace {

// Fills the @NAME@ places of a script template.
std::string filled(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    // The search resumes behind the inserted value, so a value containing its own place name
    // cannot loop. Later pairs do search text inserted by earlier ones, so the order of the pairs
    // matters.
    for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size())) {
      out.replace(at, name.size(), value);
    }
  }
  return out;
}

// Hands one message of the host to the page as the DOM event our page's bridge listens for, the value itself
// as the event's detail: an event record as "lumavo:event", a late answer as "lumavo:answer".
constexpr std::string_view kDeliverJs = R"JS((message) => {
  if (message === null || typeof message !== "object") return;
  for (const [member, type] of [["event", "lumavo:event"], ["answer", "lumavo:answer"]]) {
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

}  // namespace

// Values that pass through dumped arrive as quoted literals (main becomes "main"); the channel
// expression and the deliver function are pasted in as code.
std::string page_script(const Channel& channel, std::string_view origin, std::string_view label, std::string_view key) {
  return filled(kPageJs, {{"@ORIGIN@", dumped(origin)},
                          {"@KEY@", dumped(key)},
                          {"@CHANNEL@", channel.expression},
                          {"@REPLIES@", channel.replies ? "true" : "false"},
                          {"@DELIVER@", std::string(kDeliverJs)},
                          {"@LABEL@", dumped(label)}});
}

// `value` is pasted unquoted and must already be JSON text, such as an event_record: {"id":3} as
// an event gives {"event":{"id":3}}. The member name is what kDeliverJs looks for.
std::string to_page(ToPage kind, std::string_view value) {
  return fmt::format(R"({{"{}":{}}})", kind == ToPage::event ? "event" : "answer", value);
}

// For channels without replies: the page finds the waiting promise by `reply` and resolves it with
// `text`.
std::string reply_to_page(std::uint64_t number, std::string_view answer) {
  return dumped({{"reply", number}, {"text", answer}});
}

// Undoes the page's number + ":" prefix: "12:abc" gives 12 and "abc". No digits, a number beyond
// 64 bits or a missing colon gives nothing.
std::optional<Numbered> with_reply_number(std::string_view text) {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The end is tested before *end is read, as the digits may run to the end of the text.
  if (error != std::errc() || end == text.data() + text.size() || *end != ':') return std::nullopt;
  return Numbered{number, text.substr(static_cast<std::size_t>(end - text.data()) + 1)};
}

namespace {

constexpr std::string_view kEvaluationPrefix = "eval:";

// The body's value, or the reason it threw or rejected; a value JSON cannot write is an error too.
constexpr std::string_view kEvaluateJs = R"JS((() => {
  const channel = @CHANNEL@;
  const prefix = @PREFIX@;
  const id = @ID@;
  const settle = (outcome) => {
    let text;
    try {
      text = JSON.stringify(outcome);
    } catch (e) {
      text = JSON.stringify({ id, error: String(e) });
    }
    channel.postMessage(prefix + text);
  };
  (async () => {
@BODY@
  })().then((value) => settle({ id, ok: value === undefined ? null : value }),
            (e) => settle({ id, error: String(e) }));
})();)JS";

}  // namespace

// Only records the evaluation and builds its script; running it is up to the caller, who can use
// the returned id with fail. The body sits inside an async function, so it may await and must
// return its value.
Evaluations::Started Evaluations::start(std::string_view channel, std::string_view body, Done done) {
  const std::uint64_t id = next_id_++;
  std::string token = make_key();
  std::string script = filled(kEvaluateJs, {{"@CHANNEL@", std::string(channel)},
                                            {"@PREFIX@", dumped(std::string(kEvaluationPrefix) + token)},
                                            {"@ID@", std::to_string(id)}});
  // The body last, so that nothing in it is taken for a place to fill.
  script.replace(script.find("@BODY@"), std::string_view("@BODY@").size(), body);
  pending_.push_back({id, std::move(token), std::move(done)});
  return {id, std::move(script)};
}

// True means the text was addressed to evaluations and is used up, even if it is malformed or
// nobody waits for it any more; false leaves it to other readers.
bool Evaluations::settle(std::string_view text) {
  if (!text.starts_with(kEvaluationPrefix)) return false;
  text.remove_prefix(kEvaluationPrefix.size());
  constexpr std::size_t kTokenSize = 32;
  if (text.size() < kTokenSize) return true;
  const std::string_view token = text.substr(0, kTokenSize);
  const json outcome = json::parse(text.substr(kTokenSize), nullptr, /*allow_exceptions=*/false);
  // Text that failed to parse is no object and stops here too. `contains` must come before [],
  // which on a const object requires the key to exist.
  if (!outcome.is_object() || !outcome.contains("id") || !outcome["id"].is_number_unsigned()) return true;
  const auto id = outcome["id"].get<std::uint64_t>();
  auto at =
      std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id && p.token == token; });
  if (at == pending_.end()) return true;
  // Taken out and erased before the call, since the callback may start another evaluation and so
  // change pending_ under `at`.
  Done done = std::move(at->done);
  pending_.erase(at);
  if (auto ok = outcome.find("ok"); ok != outcome.end()) {
    done(*ok);
  } else if (auto error = outcome.find("error"); error != outcome.end() && error->is_string()) {
    done(std::unexpected(Error{error->get<std::string>()}));
  } else {
    done(std::unexpected(Error{"the page's script gave neither a value nor an error"}));
  }
  return true;
}

// Ends an evaluation from the host's side, by id alone. One already settled is no longer pending,
// so its callback does not run twice.
void Evaluations::fail(std::uint64_t id, Error why) {
  auto at = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
  if (at == pending_.end()) return;
  Done done = std::move(at->done);
  pending_.erase(at);
  done(std::unexpected(std::move(why)));
}

void Evaluations::abandon(const Error& why) {
  // Taken out first: a callback may start another evaluation, or end the window.
  auto pending = std::move(pending_);
  // A moved-from container has no promised content, so it is emptied explicitly before callbacks
  // can add to it.
  pending_.clear();
  for (auto& p : pending) p.done(std::unexpected(why));
}

// `message` is pasted as a JavaScript expression, so it must be JSON text such as to_page gives.
// The origin is tested when the script runs, as the window may show another page by then.
std::string delivery_script(std::string_view origin, std::string_view message) {
  return fmt::format("if (location.origin === {}) ({})({});", dumped(origin), kDeliverJs, message);
}

// One counter numbers the listeners of all windows. Adding the same window and event twice makes
// two entries, and so two deliveries.
std::uint64_t Listeners::add(std::string window, std::string event, std::optional<std::string> target) {
  std::uint64_t id = next_id_++;
  entries_.push_back({id, std::move(window), std::move(event), std::move(target)});
  return id;
}

bool Listeners::remove(std::string_view window, std::uint64_t id) {
  // The window must match as well as the id, so one window cannot remove another's listener.
  return std::erase_if(entries_, [&](const Entry& e) { return e.id == id && e.window == window; }) > 0;
}

void Listeners::remove_window(std::string_view window) {
  std::erase_if(entries_, [&](const Entry& e) { return e.window == window; });
}

// `target` is compared with the sender, not the receiver: an entry of window A with target B hears
// B only, and one without a target hears every window.
std::vector<Listeners::Delivery> Listeners::match(std::string_view event, std::string_view from) const {
  std::vector<Delivery> out;
  for (const auto& e : entries_) {
    if (e.event == event && (!e.target || *e.target == from)) out.push_back({e.window, e.id});
  }
  return out;
}

}  // namespace shell::bridge

namespace shell {

// Events go from the listener table to the windows: each delivery is one message to the page's bridge.
std::expected<void, Error> emit(ServiceHost& app, std::string_view from, std::string_view event,
                                std::string_view payload) {
  if (!bridge::valid_event_name(event)) {
    return std::unexpected(Error{fmt::format("`{}` is not a valid event name", event)});
  }
  // A missing window ends the loop with an error, after earlier listeners have already had the
  // event. Listeners::remove_window keeps closed windows out of the matches.
  for (const auto& delivery : app.listeners().match(event, from)) {
    auto* target = app.window(delivery.window);
    if (!target) return std::unexpected(Error{fmt::format("window `{}` is gone", delivery.window)});
    target->deliver_event(bridge::event_record(event, from, payload, delivery.id));
  }
  return {};
}

// Reaches only the listeners that `to` itself registered, and their own sender filter still
// applies. Unlike in emit, a missing window is passed over silently.
void emit_to(ServiceHost& app, std::string_view from, std::string_view to, std::string_view event,
             std::string_view payload) {
  auto* target = app.window(to);
  if (!target) return;
  for (const auto& delivery : app.listeners().match(event, from)) {
    if (delivery.window == to) target->deliver_event(bridge::event_record(event, from, payload, delivery.id));
  }
}

}  // namespace shell
