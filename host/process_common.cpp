#include "host/process_common.hpp"

#include <fmt/core.h>

namespace host::runner {
namespace {

std::string describe(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

}  // namespace

std::expected<shell::Child, shell::Error> start(std::span<const std::string> argv, const std::stop_token& stop) {
  if (stop.stop_requested() && !argv.empty()) return std::unexpected(stopped_before_start(argv[0]));
  shell::Launch what;
  what.argv.assign(argv.begin(), argv.end());
  what.output = shell::Stream::pipe();
  what.error = shell::Stream::pipe();
  what.own_group = true;
  return shell::launch(what);
}

shell::Error stopped_before_start(std::string_view program) {
  return shell::Error{fmt::format("{} was stopped before it started", program)};
}

shell::Error left_running(std::string_view program) {
  return shell::Error{
      fmt::format("{} was ended, but processes it started may still be running: they did not end within 5 s", program)};
}

shell::Error cut_short(std::string_view program, Cut why, std::chrono::milliseconds timeout) {
  if (why == Cut::stopped) return shell::Error{fmt::format("{} was stopped before it ended", program)};
  return shell::Error{
      fmt::format("{} did not end within {} and was ended, with every process it started", program, describe(timeout))};
}

shell::Error unwatched(std::string_view program, std::string_view why) {
  return shell::Error{fmt::format("{} could not be watched ({}) and was ended", program, why)};
}

}  // namespace host::runner
