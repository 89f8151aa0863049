// The host commands that page scripts call by name, and the dispatcher that answers them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"

namespace host {

struct CommandSettings {
  // Absolute directory of operate_video's input and output files, with its closing separator.
  std::string videos_dir;
};

// The single handler for page calls: greet, send_message, operate_video and notify_refresh_datas, matched by
// exact name. Every call is answered exactly once, also when a command body throws.
shell::CommandHandler make_dispatcher(CommandSettings settings);

// Reads the text argument `key` of a call of `command`. A non-string value is described by its kind; a number
// written with a fraction or exponent, or too large for a 64-bit integer, is "floating point" and written in its
// shortest round-trip form with ".0" added when that form looks whole ("1000.0", "1.5",
// "1.8446744073709552e+19").
std::expected<std::string, std::string> read_text_arg(const nlohmann::json& args, std::string_view command,
                                                      std::string_view key);

}  // namespace host
