// The events group: pages listen for, stop listening for, and emit named events.
#include <fmt/core.h>

#include "shell/app_impl.hpp"

namespace shell {
namespace {

using nlohmann::json;

// A target is a window label, or null for all windows.
std::expected<std::optional<std::string>, std::string> read_target(const json& args) {
  auto t = args.find("target");
  if (t == args.end() || t->is_null()) return std::nullopt;
  if (!t->is_string()) return std::unexpected(std::string("an event target must be a window label or null"));
  return t->get<std::string>();
}

std::expected<std::string, std::string> read_event(const json& args) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || !bridge::valid_event_name(event->get_ref<const std::string&>())) {
    return std::unexpected(std::string("an event name holds only letters, digits, '-', '/', ':' and '_'"));
  }
  return event->get<std::string>();
}

void listen(ServiceCall call) {
  auto event = read_event(call.args);
  if (!event) return std::move(call.reply).reject(event.error());
  auto target = read_target(call.args);
  if (!target) return std::move(call.reply).reject(target.error());
  std::move(call.reply).resolve(call.app.listeners().add(call.window, std::move(*event), std::move(*target)));
}

void unlisten(ServiceCall call) {
  auto id = call.args.find("id");
  if (id == call.args.end() || !id->is_number_unsigned()) return std::move(call.reply).reject("unlisten needs a listener id");
  call.app.listeners().remove(call.window, id->get<std::uint64_t>());
  std::move(call.reply).resolve(nullptr);
}

}  // namespace

void add_event_services(ServiceTable& table) {
  table.emplace("shell:event.listen", listen);
  table.emplace("shell:event.unlisten", unlisten);
}

}  // namespace shell
