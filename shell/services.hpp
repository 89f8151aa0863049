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
void add_event_services(ServiceTable& table);
void add_window_services(ServiceTable& table);

}  // namespace shell
