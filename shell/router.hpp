// The one table of page calls: the shell's own services and the host's commands are rows of it, looked up by
// exact name. A name no row has gets the one not-found answer, and what a row's body throws is caught in one
// place, `guarded`.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "shell/command.hpp"
#include "shell/error.hpp"

namespace shell {

// A host command: its name and its body, one row of the table.
struct Command {
  std::string name;
  CommandHandler body;
};

// Whose row a call reached, which names it in the text of a failure: "command `greet` failed: …" for a host
// command, "call `shell:fs.read` failed: …" for a service or the handler of names no row has.
enum class RowKind { command, call };

// Runs `body` with the call's channel; what it throws answers the call as the failure of `name`, and never
// unwinds into the event loop. Also for the part of a body that finishes later.
template <class Body>
void guarded(ReplyChannel reply, RowKind kind, std::string_view name, Body&& body) {
  const std::string shown_name = abridged(name);
  const std::string_view noun = kind == RowKind::command ? "command" : "call";
  ReplyChannel::guard(std::move(reply), std::forward<Body>(body), [&](std::string_view what) {
    return what.empty() ? fmt::format("{} `{}` failed", noun, shown_name)
                        : fmt::format("{} `{}` failed: {}", noun, shown_name, what);
  });
}

class Router {
 public:
  // The prefix of the shell's own services' names; a name with it that no row has is no service.
  static constexpr std::string_view kServicePrefix = "shell:";

  Router() = default;
  // A table of host commands alone.
  explicit Router(std::vector<Command> commands, CommandHandler unmatched = {});

  void add(std::string name, CommandHandler body, RowKind kind);
  // Takes the calls whose name no row has and that do not name a service; without it they are not found.
  void set_unmatched(CommandHandler handler) { unmatched_ = std::move(handler); }

  // Looks the call's name up and runs its row, guarded; answers a name no row has as not found.
  void route(CommandCall call) const;

 private:
  struct Row {
    CommandHandler body;
    RowKind kind;
  };
  std::map<std::string, Row, std::less<>> rows_;
  CommandHandler unmatched_;
};

}  // namespace shell
