// Lines on standard error: the program's one way to say something outside its windows.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace shell {

// Writes `line` and a line break to standard error as one write. Never throws and never ends the program,
// whatever standard error is: closed, a full device, a pipe whose reader has gone. A line that cannot be
// written is lost; there is nowhere else to say so.
void write_diagnostic(std::string_view line) noexcept;

// The same, formatted. A line that cannot even be formatted (no memory) is lost as well.
template <typename... T>
void diagnose(fmt::format_string<T...> format, T&&... args) noexcept {
  try {
    write_diagnostic(fmt::format(format, std::forward<T>(args)...));
  } catch (...) {
  }
}

// Called first thing in main, before anything opens a file: makes writing to standard error safe for the rest
// of the run. A closed standard descriptor is opened on the null device, so the next file opened cannot take
// its number and receive our lines (or the toolkit's); and a write to a pipe whose reader has gone fails with
// an error instead of ending the process. Programs we start get the system's defaults back.
void prepare_standard_streams() noexcept;

}  // namespace shell
