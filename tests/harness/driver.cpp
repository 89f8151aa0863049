#include "tests/harness/driver.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/asset_table.hpp"
#include "host/commands.hpp"
#include "host/config.hpp"
#include "tests/harness/page_calls.hpp"

namespace testing_support {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source so that a blocking iteration wakes up to check the clock.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

std::unique_ptr<Driver> Driver::start(shell::CommandHandler handler) {
  return start(host::kConfig, std::move(handler));
}

std::unique_ptr<Driver> Driver::start(host::CommandSettings settings) {
  return start(host::kConfig, {}, std::move(settings));
}

std::unique_ptr<Driver> Driver::start(const host::ConfigRecord& record, shell::CommandHandler handler,
                                      std::optional<host::CommandSettings> settings) {
  // A test's own handler stands in for the host commands: it takes every name that is no service.
  std::vector<shell::Command> commands;
  if (!handler) commands = host::commands(settings.value_or(host::CommandSettings{samples_dir() + "/videos/"}));
  auto assets = std::make_unique<ServedAssets>(host::asset_table());
  auto context = host::make_context(record, assets->table());
  if (!context) return nullptr;
  auto app = std::make_unique<shell::Application>(std::move(*context), std::move(commands), std::move(handler));
  if (!app->build()) return nullptr;
  return std::unique_ptr<Driver>(new Driver(std::move(assets), std::move(app)));
}

Driver::~Driver() {
  app_.reset();
  pump_for(50ms);  // let the destroyed windows' last events drain
}

std::expected<nlohmann::json, shell::Error> Driver::eval(std::string_view label, std::string body,
                                                         std::chrono::milliseconds timeout) {
  // The answer may come after the time-out, when this frame is gone: the callback owns the slot it fills.
  auto result = std::make_shared<std::optional<std::expected<nlohmann::json, shell::Error>>>();
  auto* window = app_->window(label);
  if (!window) return std::unexpected(shell::Error{"no window labelled `" + std::string(label) + "`"});
  window->evaluate(std::move(body),
                   [result](std::expected<nlohmann::json, shell::Error> r) { *result = std::move(r); });
  if (!pump_until([&] { return result->has_value(); }, timeout))
    return std::unexpected(shell::Error{std::string("time-out")});
  return **result;
}

bool Driver::wait_for(std::string_view label, std::string expression, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string body = "try { return Boolean(" + expression + "); } catch (e) { return false; }";
  while (std::chrono::steady_clock::now() < deadline) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto r = eval(label, body, remaining);
    if (r && r->is_boolean() && r->get<bool>()) return true;
    pump_for(25ms);
  }
  return false;
}

bool Driver::wait_mounted(std::string_view label, std::chrono::milliseconds timeout) {
  return wait_for(label, "document.querySelector('#app') && document.querySelector('#app').hasAttribute('data-v-app')",
                  timeout);
}

void* Driver::native_window(std::string_view label) const {
  auto* window = app_->window(label);
  return window ? window->native() : nullptr;
}

bool Driver::snapshot(std::string_view label, const std::string& name) {
  auto* window = static_cast<GtkWidget*>(native_window(label));
  if (!window) return false;
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  // Shared with the callback, which may run after the time-out has returned from here.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    ~Shot() {
      if (surface) cairo_surface_destroy(surface);
    }
  };
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> s(static_cast<std::shared_ptr<Shot>*>(data));
        (*s)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        (*s)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  if (!pump_until([&] { return shot->done; }, 10s) || !shot->surface) return false;
  std::filesystem::create_directories(LUMAVO_TEST_SCREENSHOT_DIR);
  std::string path = std::string(LUMAVO_TEST_SCREENSHOT_DIR) + "/" + name + ".png";
  return cairo_surface_write_to_png(shot->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::string call_js() {
  // The page's module, as a script: its one export becomes a function of the evaluated body.
  static const std::string js = [] {
    std::ifstream file(std::string(LUMAVO_WEB_DIR) + "/src/answer.js");
    std::stringstream text;
    text << file.rdbuf();
    std::string reader = text.str();
    if (auto at = reader.find("export "); at != std::string::npos) reader.erase(at, std::string_view("export ").size());
    return reader + R"JS(
  const call = (cmd, args) => window.__LUMAVO__.post(JSON.stringify({ cmd, args })).then(readAnswer);
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
)JS";
  }();
  return js;
}

std::string samples_dir() { return LUMAVO_TEST_SAMPLES_DIR; }

}  // namespace testing_support
