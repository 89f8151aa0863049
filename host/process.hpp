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
// The program and every process it starts end with the call: when it has not ended within `timeout`, or
// `stop` is requested first, they are all killed and reaped; and what it left running when it ended goes too
// (Linux: a guard process that is their subreaper, so a child that detached with setsid() is caught as well;
// Windows: a job object).
//
// Result: the exit status (128 + the signal number when a signal ended it), or a text saying why there is
// none: the operating system's reason when it could not be run (for example "No such file or directory" when
// it is not on the search path), or that it was ended at the time limit or stopped.
std::expected<int, shell::Error> run_discarding_output(std::span<const std::string> argv,
                                                       std::chrono::milliseconds timeout, std::stop_token stop = {});

}  // namespace host
