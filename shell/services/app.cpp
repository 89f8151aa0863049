// The application group: what the program is called, its version and the shell's; showing and hiding it.
#include <string_view>

#include "shell/context.hpp"
#include "shell/platform.hpp"
#include "shell/services/services.hpp"

namespace shell {
namespace {

// The window shell's own version, which pages may ask for apart from the program's.
constexpr std::string_view kShellVersion = "0.1.0";

void set_visible(ServiceCall call, bool on) {
  for (const auto& label : call.app.window_labels()) {
    if (auto* w = call.app.window(label)) w->apply(change::Visible{on});
  }
  std::move(call.reply).resolve(nullptr);
}

}  // namespace

void add_app_services(ServiceTable& table) {
  table.emplace("shell:app.name",
                [](ServiceCall call) { std::move(call.reply).resolve(call.app.context().package.name); });
  table.emplace("shell:app.version",
                [](ServiceCall call) { std::move(call.reply).resolve(to_string(call.app.context().package.version)); });
  table.emplace("shell:app.shell_version", [](ServiceCall call) { std::move(call.reply).resolve(kShellVersion); });
  table.emplace("shell:app.show", [](ServiceCall call) { set_visible(std::move(call), true); });
  table.emplace("shell:app.hide", [](ServiceCall call) { set_visible(std::move(call), false); });
}

}  // namespace shell
