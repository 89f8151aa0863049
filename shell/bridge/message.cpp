#include "shell/bridge/message.hpp"

#include <random>
#include <utility>

#include <fmt/core.h>

namespace shell::bridge {

using nlohmann::json;

std::string make_key() {
  std::random_device device;
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", device());
  return key;
}

std::expected<json, Error> open_message(std::string_view text, std::string_view key) {
  if (key.empty() || !text.starts_with(key)) return std::unexpected(Error{"bridge message without the run's key"});
  // The parser itself keeps its nesting on the heap; the callback sees each container open with the number
  // of containers around it, and past the limit keeps nothing more.
  bool too_deep = false;
  auto within_limit = [&too_deep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      too_deep = true;
    }
    return !too_deep;
  };
  json message = json::parse(text.substr(key.size()), within_limit, /*allow_exceptions=*/false);
  if (too_deep) {
    return std::unexpected(
        Error{fmt::format("bridge message nests arrays and objects deeper than {} levels", kMaxDepth)});
  }
  if (message.is_discarded()) return std::unexpected(Error{"bridge message is not JSON text"});
  if (!message.is_object() && !message.is_array()) return std::unexpected(Error{"bridge message is not a JSON object"});
  return message;
}

bool is_batch(std::string_view text, std::string_view key) {
  if (key.empty() || !text.starts_with(key)) return false;
  text.remove_prefix(key.size());
  auto first = text.find_first_not_of(" \t\n\r");  // JSON's white space
  return first != std::string_view::npos && text[first] == '[';
}

std::expected<Message, Error> read_call(json call) {
  if (!call.is_object()) return std::unexpected(Error{"bridge message is not a JSON object"});
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return std::unexpected(Error{"bridge message without a command"});
  json id = nullptr;
  if (auto given = call.find("id"); given != call.end()) {
    if (!given->is_number() && !given->is_string() && !given->is_null()) {
      return std::unexpected(Error{"a call's id is a number, a string or null"});
    }
    id = std::move(*given);
  }
  auto args = call.find("args");
  return Message{std::move(id), std::move(cmd->get_ref<std::string&>()),
                 args == call.end() ? json::object() : std::move(*args)};
}

Read read_message(std::string_view text, std::string_view key) {
  Read read{.batch = is_batch(text, key), .calls = {}};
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

}  // namespace shell::bridge
