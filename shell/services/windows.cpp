// The windows group: pages open windows.
#include "shell/app_impl.hpp"

namespace shell {
namespace {

void open(ServiceCall call) {
  auto options = window_options_from_json(call.args);
  if (!options) return std::move(call.reply).reject(options.error().message);
  if (auto opened = call.app.open_window(*options); !opened) return std::move(call.reply).reject(opened.error().message);
  std::move(call.reply).resolve(nullptr);
}

}  // namespace

void add_window_services(ServiceTable& table) { table.emplace("shell:window.open", open); }

}  // namespace shell
