// The clipboard group: the system clipboard's text.
#include "shell/desktop.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"

namespace shell {

void add_clipboard_services(ServiceTable& table) {
  table.emplace("shell:clipboard.write_text", [](ServiceCall call) {
    auto text = args::text(call.args, "text");
    if (!text) return std::move(call.reply).reject(text.error());
    call.app.desktop().write_clipboard_text(*text);
    std::move(call.reply).resolve(nullptr);
  });
  // Null when the clipboard holds no text.
  table.emplace("shell:clipboard.read_text", [](ServiceCall call) {
    call.app.desktop().read_clipboard_text(
        [reply = std::make_shared<ReplyChannel>(std::move(call.reply))](std::optional<std::string> text) {
          std::move(*reply).resolve(text ? nlohmann::json(*text) : nlohmann::json(nullptr));
        });
  });
}

}  // namespace shell
