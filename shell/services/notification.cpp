// The notifications group: desktop notifications, and their permission, which the desktop always grants.
#include "shell/context.hpp"
#include "shell/desktop.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

void show(ServiceCall call) {
  auto title = args::text(call.args, "title");
  if (!title) return std::move(call.reply).reject(title.error());
  auto body = args::optional_text(call.args, "body");
  if (!body) return std::move(call.reply).reject(body.error());
  call.app.desktop().notify(
      {call.app.context().package.name, *title, body->value_or("")},
      [reply = std::make_shared<ReplyChannel>(std::move(call.reply))](std::expected<void, Error> shown) {
        if (!shown) return std::move(*reply).reject(shown.error().message);
        std::move(*reply).resolve(nullptr);
      });
}

}  // namespace

void add_notification_services(ServiceTable& table) {
  table.emplace("shell:notification.show", show);
  table.emplace("shell:notification.is_permission_granted",
                [](ServiceCall call) { std::move(call.reply).resolve(true); });
  table.emplace("shell:notification.request_permission",
                [](ServiceCall call) { std::move(call.reply).resolve("granted"); });
}

}  // namespace shell
