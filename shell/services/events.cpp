// The events group: pages listen for, stop listening for, and emit named events.
#include <fmt/core.h>

#include "shell/args.hpp"
#include "shell/services.hpp"

namespace shell {
namespace {

using nlohmann::json;

// A target is a window label, or null for all windows.
std::expected<std::optional<std::string>, Error> read_target(const json& args, const char* key) {
  return args::read<std::optional<std::string>>(args, key, [](const args::Fault& fault) {
    return fmt::format("`{}` must be a window label or null", fault.key);
  });
}

std::expected<std::string, Error> read_event(const json& args) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || !bridge::valid_event_name(event->get_ref<const std::string&>())) {
    return std::unexpected(Error{std::string("an event name holds only letters, digits, '-', '/', ':' and '_'")});
  }
  return event->get<std::string>();
}

void listen(ServiceCall call) {
  auto event = read_event(call.args);
  if (!event) return std::move(call.reply).reject(event.error());
  auto target = read_target(call.args, "target");
  if (!target) return std::move(call.reply).reject(target.error());
  std::move(call.reply).resolve(call.app.listeners().add(call.window, std::move(*event), std::move(*target)));
}

void unlisten(ServiceCall call) {
  auto id = call.args.find("id");
  if (id == call.args.end() || !id->is_number_unsigned())
    return std::move(call.reply).reject("unlisten needs a listener id");
  call.app.listeners().remove(call.window, id->get<std::uint64_t>());
  std::move(call.reply).resolve(nullptr);
}

// Emitted from the calling window, as a host event from that window would be: to every window, or
// (with `to`) to the listeners of one window alone.
void emit_service(ServiceCall call) {
  auto event = read_event(call.args);
  if (!event) return std::move(call.reply).reject(event.error());
  auto to = read_target(call.args, "to");
  if (!to) return std::move(call.reply).reject(to.error());
  auto payload = call.args.find("payload");
  std::string text;
  if (payload != call.args.end() && !payload->is_null()) {
    if (!payload->is_string()) return std::move(call.reply).reject("an event payload is text");
    text = payload->get<std::string>();
  }
  if (!*to) {
    if (auto sent = shell::emit(call.app, call.window, *event, text); !sent) {
      return std::move(call.reply).reject(sent.error().message);
    }
  } else {
    if (!call.app.window(**to))
      return std::move(call.reply).reject(fmt::format("no window labelled `{}` is open", **to));
    emit_to(call.app, call.window, **to, *event, text);
  }
  std::move(call.reply).resolve(nullptr);
}

}  // namespace

void add_event_services(ServiceTable& table) {
  table.emplace("shell:event.listen", listen);
  table.emplace("shell:event.unlisten", unlisten);
  table.emplace("shell:event.emit", emit_service);
}

}  // namespace shell
