// Running an outside program to its end, as one synchronous step.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <stop_token>
#include <string>

namespace host {

// Runs the program argv[0], looked up on the search path as execvp does, with exactly these arguments and no
// shell in between. Its standard input is the null device; its standard output and standard error are read
// while it runs and thrown away, so a talkative program never stalls on a full pipe. It inherits none of our
// other descriptors. Returns once the program has ended and been reaped.
//
// Result: the exit status (128 + the signal number when a signal ended it), or the operating system's text for
// why it could not be run (for example "No such file or directory" when it is not on the search path).
std::expected<int, std::string> run_discarding_output(std::span<const std::string> argv);

// The same, for a caller off the UI thread: when the program has not ended within `timeout`, or `stop` is
// requested first, it is ended together with every process it started. The result is then a text saying so.
// On Windows the program runs in a job object, and its exit status is the process's exit code.
std::expected<int, std::string> run_discarding_output(std::span<const std::string> argv,
                                                      std::chrono::milliseconds timeout, std::stop_token stop = {});

}  // namespace host
