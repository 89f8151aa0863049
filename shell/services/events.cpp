// The events group: pages listen for, stop listening for, and emit named events; the listeners they register,
// and emission from a window to them.
#include "shell/services/events.hpp"

#include <fmt/core.h>

#include "shell/args.hpp"
#include "shell/bridge/answer.hpp"
#include "shell/platform.hpp"
#include "shell/services/services.hpp"

namespace shell {

std::uint64_t Listeners::add(std::string window, std::string event, std::optional<std::string> target) {
  std::uint64_t id = next_id_++;
  entries_.push_back({id, std::move(window), std::move(event), std::move(target)});
  return id;
}

bool Listeners::remove(std::string_view window, std::uint64_t id) {
  return std::erase_if(entries_, [&](const Entry& e) { return e.id == id && e.window == window; }) > 0;
}

void Listeners::remove_window(std::string_view window) {
  std::erase_if(entries_, [&](const Entry& e) { return e.window == window; });
}

std::vector<Listeners::Delivery> Listeners::match(std::string_view event, std::string_view from) const {
  std::vector<Delivery> out;
  for (const auto& e : entries_) {
    if (e.event == event && (!e.target || *e.target == from)) out.push_back({e.window, e.id});
  }
  return out;
}

// Events go from the listener table to the windows: each delivery is one message to the page's bridge.
std::expected<void, Error> emit(ServiceHost& app, std::string_view from, std::string_view event,
                                std::string_view payload) {
  if (!bridge::valid_event_name(event)) {
    return std::unexpected(Error{fmt::format("`{}` is not a valid event name", event)});
  }
  for (const auto& delivery : app.listeners().match(event, from)) {
    auto* target = app.window(delivery.window);
    if (!target) return std::unexpected(Error{fmt::format("window `{}` is gone", delivery.window)});
    target->deliver_event(bridge::event_record(event, from, payload, delivery.id));
  }
  return {};
}

void emit_to(ServiceHost& app, std::string_view from, std::string_view to, std::string_view event,
             std::string_view payload) {
  auto* target = app.window(to);
  if (!target) return;
  for (const auto& delivery : app.listeners().match(event, from)) {
    if (delivery.window == to) target->deliver_event(bridge::event_record(event, from, payload, delivery.id));
  }
}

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
    if (auto open = open_window_labelled(call.app, **to); !open) return std::move(call.reply).reject(open.error());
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
