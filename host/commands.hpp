// The host commands that page scripts call by name: rows of the shell's table of page calls.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/build_config.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"

namespace host {

struct CommandSettings {
  // Folder of operate_video's input and output files; each name is joined to it with exactly one separator,
  // whether or not the folder ends in one.
  std::string videos_dir;
  // How long operate_video lets the video tool run; at the limit the tool and what it started are ended.
  std::chrono::milliseconds tool_timeout = build::kToolTimeout;
};

// The host's rows of the table of page calls: greet, send_message, operate_video and notify_refresh_datas,
// which the shell matches by exact name. Each reads its text arguments in order, then runs its body.
// operate_video runs the tool off the UI thread and answers when it has ended; the others answer before they
// return.
std::vector<shell::Command> commands(CommandSettings settings);

// These rows alone behind the shell's router, as one handler: the host commands without an application, for
// tests and fuzzing. Every call is answered exactly once, also when a command body throws.
shell::CommandHandler make_dispatcher(CommandSettings settings);

// Reads the text argument `key` of a call of `command`. A non-string value is described by its kind; a number
// written with a fraction or exponent, or too large for a 64-bit integer, is "floating point" and written in its
// shortest round-trip form with ".0" added when that form looks whole ("1000.0", "1.5",
// "1.8446744073709552e+19").
std::expected<std::string, shell::Error> read_text_arg(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key);

}  // namespace host
