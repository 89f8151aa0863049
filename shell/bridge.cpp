#include "shell/bridge.hpp"

#include <algorithm>
#include <random>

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
    return std::unexpected(Error{fmt::format("bridge message nests arrays and objects deeper than {} levels", kMaxDepth)});
  }
  if (message.is_discarded()) return std::unexpected(Error{"bridge message is not JSON text"});
  if (!message.is_object() && !message.is_array()) return std::unexpected(Error{"bridge message is not a JSON object"});
  return message;
}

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

std::string envelope(const json& id, const Outcome& outcome) {
  json answer = {{"id", id}, {"ok", outcome.has_value()}, {"value", outcome ? *outcome : outcome.error()}};
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string event_record(std::string_view event, std::string_view from, std::string_view payload, std::uint64_t id) {
  json record = {{"event", event}, {"windowLabel", from}, {"payload", payload}, {"id", id}};
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::uint64_t Listeners::add(std::string window, std::string event, std::optional<std::string> target) {
  std::uint64_t id = next_id_++;
  entries_.push_back({id, std::move(window), std::move(event), std::move(target)});
  return id;
}

bool Listeners::remove(std::string_view window, std::uint64_t id) {
  return std::erase_if(entries_, [&](const Entry& e) { return e.id == id && e.window == window; }) > 0;
}

void Listeners::remove_window(std::string_view window) {
  std::erase_if(entries_, [&](const Entry& e) { return e.window == window; });
}

std::vector<Listeners::Delivery> Listeners::match(std::string_view event, std::string_view from) const {
  std::vector<Delivery> out;
  for (const auto& e : entries_) {
    if (e.event == event && (!e.target || *e.target == from)) out.push_back({e.window, e.id});
  }
  return out;
}

}  // namespace shell::bridge
