// Reading what a page posts: the run's key, the JSON text and its depth, the batch rule and each call.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
// batch, a call, its arguments); the limit keeps every later step that walks a value, such as
// copying it or writing it back, far from the end of the stack. A deeper message is refused whole.
inline constexpr int kMaxDepth = 128;

// A message is the run's key followed by JSON text: one call {"cmd", "args"}, or an array of calls
// {"id", "cmd", "args"} that the page made together (a batch). One that does not start with the key, is not JSON or
// nests deeper than kMaxDepth is refused.
std::expected<nlohmann::json, Error> open_message(std::string_view text, std::string_view key);

// Whether a message is a batch, judged from its text alone (it starts with "[" after the key), so that even
// one that cannot be read is answered as the page waits for it: with an array.
bool is_batch(std::string_view text, std::string_view key);

// One call of a message. Its id, if it gives one, is a number, a string or null.
std::expected<Message, Error> read_call(nlohmann::json call);

// A page message, read: the calls in it, each read or refused on its own, or the refusal of the whole message.
// `batch` says whether the page waits for an array of answers, also when the message was refused.
struct Read {
  bool batch = false;
  std::expected<std::vector<std::expected<Message, Error>>, Error> calls;
};
// The one reader of a page message: the key, the JSON text and its depth, the batch rule and each call.
Read read_message(std::string_view text, std::string_view key);

}  // namespace shell::bridge
