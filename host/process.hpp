// Running an outside program to its end, as one blocking step: call it off the UI thread.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <stop_token>
#include <string>

#include "shell/error.hpp"

namespace host {

// Runs the program argv[0], looked up on the search path as execvp does, with exactly these arguments and no
// shell in between. Its standard input is the null device; its standard output and standard error are read
// while it runs and thrown away, so a talkative program never stalls on a full pipe. It inherits none of our
// other descriptors. Returns once the program has ended and been reaped.
//
// The program runs in a process group of its own. When it has not ended within `timeout`, or `stop` is
// requested first, the whole group (the program and every process it started) is killed and reaped.
//
// Result: the exit status (128 + the signal number when a signal ended it), or a text saying why there is
// none: the operating system's reason when it could not be run (for example "No such file or directory" when
// it is not on the search path), or that it was ended at the time limit or stopped.
std::expected<int, shell::Error> run_discarding_output(std::span<const std::string> argv,
                                                       std::chrono::milliseconds timeout, std::stop_token stop = {});

}  // namespace host
