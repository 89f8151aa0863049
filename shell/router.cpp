#include "shell/router.hpp"

namespace shell {

Router::Router(std::vector<Command> commands, CommandHandler unmatched) : unmatched_(std::move(unmatched)) {
  for (auto& command : commands) add(std::move(command.name), std::move(command.body), RowKind::command);
}

void Router::add(std::string name, CommandHandler body, RowKind kind) {
  rows_.insert_or_assign(std::move(name), Row{std::move(body), kind});
}

void Router::route(CommandCall call) const {
  const CommandHandler* body = nullptr;
  RowKind kind = RowKind::call;
  if (auto row = rows_.find(call.name); row != rows_.end()) {
    body = &row->second.body;
    kind = row->second.kind;
  } else if (unmatched_ && !call.name.starts_with(kServicePrefix)) {
    body = &unmatched_;
  }
  if (!body) {
    // One text for every name no row has, service or command: the name as received, whole, since the page
    // compares it with what it sent.
    return std::move(call.reply).reject(fmt::format("command {} not found", call.name));
  }
  const std::string name = call.name;
  guarded(std::move(call.reply), kind, name, [&](ReplyChannel reply) {
    (*body)(CommandCall{std::move(call.name), std::move(call.args), std::move(call.window), std::move(reply)});
  });
}

}  // namespace shell
