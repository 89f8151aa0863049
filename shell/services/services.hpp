// The shell's own page services: named operations pages reach through the bridge as "shell:<group>.<op>".
// Each group adds its operations to the table, whose rows the application makes rows of its one table of page
// calls (shell/router.hpp); a service answers its call once, now or later.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"
#include "shell/error.hpp"

namespace shell {

// What a service reaches through the host; a service includes the headers of what it uses.
struct AppContext;
struct Scopes;
struct WindowOptions;
class Desktop;
class Listeners;
class PlatformWindow;
class System;

// The application as the page services see it, and no more: the application implements it, and tests can
// stand in for it without an engine. Used on the UI thread only.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  virtual const AppContext& context() const = 0;
  virtual const Scopes& scopes() const = 0;
  virtual const System& system() const = 0;
  virtual Desktop& desktop() = 0;
  virtual Listeners& listeners() = 0;

  // Windows by label.
  virtual std::vector<std::string> window_labels() const = 0;
  virtual PlatformWindow* window(std::string_view label) const = 0;
  virtual std::expected<void, Error> open_window(const WindowOptions& options) = 0;
  virtual void close_window(std::string_view label) = 0;

  // Ends the event loop; the run answers `code`.
  virtual void exit(int code) = 0;
};

struct ServiceCall {
  ServiceHost& app;
  std::string window;  // label of the calling window
  nlohmann::json args;
  ReplyChannel reply;
};

using Service = std::function<void(ServiceCall)>;
using ServiceTable = std::map<std::string, Service, std::less<>>;

// One function per group; the application lists them.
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

// The open window labelled `label`, or the one error text for a label no open window has.
std::expected<PlatformWindow*, Error> open_window_labelled(const ServiceHost& app, std::string_view label);

}  // namespace shell
