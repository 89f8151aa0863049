// Writing for a page: answers, event records, and the messages that carry them to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"

namespace shell::bridge {

// JSON text as the bridge writes it: compact, with any invalid UTF-8 replaced.
std::string json_text(const nlohmann::json& value);

// The answer as the page reads it: {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"value":…}.
std::string envelope(const nlohmann::json& id, const Outcome& outcome);

// Event names: letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

// The record a listener receives: {"event","windowLabel","payload","id"}.
std::string event_record(std::string_view event, std::string_view from, std::string_view payload, std::uint64_t id);

// What the host hands a page, as JSON text: {"event": record} or {"answer": envelope}, given as JSON text.
enum class ToPage { event, answer };
std::string to_page(ToPage kind, std::string_view value);
// For an engine without a reply channel: the answer text of the message numbered `number`, as the host posts it.
std::string reply_to_page(std::uint64_t number, std::string_view answer);
}  // namespace shell::bridge
