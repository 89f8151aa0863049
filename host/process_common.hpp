// What the tool runner does the same way on every system: starting the tool, and saying why a run was cut short.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <stop_token>
#include <string>

#include "shell/error.hpp"
#include "shell/launch.hpp"

namespace host::runner {

// The tool with its standard input from the null device and both outputs piped to us, in a group of its own
// (a process group, a job) so that it ends together with whatever it starts. Nothing starts once `stop` is asked.
std::expected<shell::Child, shell::Error> start(std::span<const std::string> argv, const std::stop_token& stop);

enum class Cut { stopped, timed_out };
shell::Error stopped_before_start(std::string_view program);
// What is said when the tool's processes could not all be ended.
shell::Error left_running(std::string_view program);
shell::Error cut_short(std::string_view program, Cut why, std::chrono::milliseconds timeout);
shell::Error unwatched(std::string_view program, std::string_view why);

}  // namespace host::runner
