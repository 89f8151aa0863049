#include "shell/bridge/answer.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace shell::bridge {

using nlohmann::json;

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string envelope(const json& id, const Outcome& outcome) {
  return json_text({{"id", id}, {"ok", outcome.has_value()}, {"value", outcome ? *outcome : outcome.error()}});
}

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string event_record(std::string_view event, std::string_view from, std::string_view payload, std::uint64_t id) {
  return json_text({{"event", event}, {"windowLabel", from}, {"payload", payload}, {"id", id}});
}

std::string to_page(ToPage kind, std::string_view value) {
  return fmt::format(R"({{"{}":{}}})", kind == ToPage::event ? "event" : "answer", value);
}

std::string reply_to_page(std::uint64_t number, std::string_view answer) {
  return json_text({{"reply", number}, {"text", answer}});
}

}  // namespace shell::bridge
