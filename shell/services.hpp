// The shell's own page services: named operations pages reach through the bridge as "shell:<group>.<op>".
// Each group adds its operations to the table; a service answers its call once, now or later.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"

namespace shell {

class AppImpl;

struct ServiceCall {
  AppImpl& app;
  std::string window;  // label of the calling window
  nlohmann::json args;
  ReplyChannel reply;
};

using Service = std::function<void(ServiceCall)>;
using ServiceTable = std::map<std::string, Service, std::less<>>;

// One function per group; app.cpp lists them.
void add_app_services(ServiceTable& table);
void add_process_services(ServiceTable& table);
void add_fs_services(ServiceTable& table);
void add_os_services(ServiceTable& table);
void add_path_services(ServiceTable& table);
void add_window_services(ServiceTable& table);
void add_shell_services(ServiceTable& table);
void add_event_services(ServiceTable& table);
void add_dialog_services(ServiceTable& table);
void add_notification_services(ServiceTable& table);
void add_http_services(ServiceTable& table);
void add_shortcut_services(ServiceTable& table);
void add_clipboard_services(ServiceTable& table);

// Delivers `event` from window `from` to the listeners of window `to` alone, by the usual targeting rules.
void emit_to(AppImpl& app, std::string_view from, std::string_view to, std::string_view event,
             std::string_view payload);

}  // namespace shell
