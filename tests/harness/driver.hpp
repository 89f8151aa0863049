// Drives a real Lumavo application, built from the same libraries as the executable, inside the test
// process: pumps its event loop, evaluates scripts in its pages and waits for conditions with time-outs.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/config.hpp"
#include "shell/application.hpp"
#include "tests/harness/origins.hpp"

namespace testing_support {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or the time-out passes; true if it held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
// Runs the default main context for a while (to show that something does not happen).
void pump_for(std::chrono::milliseconds duration);

class Driver {
 public:
  // Builds the application the way the executable does, with the test build's asset table (served with
  // this program's origins, see origins.hpp).
  // A test's own `handler` takes the place of the host commands.
  static std::unique_ptr<Driver> start(shell::CommandHandler handler = {});
  // With the host commands under other settings.
  static std::unique_ptr<Driver> start(host::CommandSettings settings);
  // The same from another configuration record (a development build's, say).
  static std::unique_ptr<Driver> start(const host::ConfigRecord& record, shell::CommandHandler handler = {},
                                       std::optional<host::CommandSettings> settings = {});
  ~Driver();

  shell::Application& app() { return *app_; }
  // The platform's native window of a label (a GtkWindow*), or nullptr.
  void* native_window(std::string_view label) const;

  // Evaluates `body` as an async function body in the page of window `label`.
  std::expected<nlohmann::json, shell::Error> eval(std::string_view label, std::string body,
                                                   std::chrono::milliseconds timeout = 20s);
  // Evaluates `expression` repeatedly until it yields true; true if it did within the time-out.
  bool wait_for(std::string_view label, std::string expression, std::chrono::milliseconds timeout = 20s);
  // Waits until the window's page has loaded the page shell and mounted the application.
  bool wait_mounted(std::string_view label, std::chrono::milliseconds timeout = 20s);
  // Renders the window's page into a PNG file under the build's screenshot folder, for people to look at.
  bool snapshot(std::string_view label, const std::string& name);

 private:
  Driver(std::unique_ptr<ServedAssets> assets, std::unique_ptr<shell::Application> app)
      : assets_(std::move(assets)), app_(std::move(app)) {}
  std::unique_ptr<ServedAssets> assets_;  // outlives the application serving it
  std::unique_ptr<shell::Application> app_;
};

// The directory of the test build's sample files (certificate, media); set by the build.
std::string samples_dir();

}  // namespace testing_support
