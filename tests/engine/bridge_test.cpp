// The bridge between pages and host in the real engine: only our own pages, with the run's key, reach it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"

namespace {

using testing_support::Driver;
using testing_support::pump_for;
using testing_support::pump_until;
using testing_support::with_calls;
using namespace std::chrono_literals;
using nlohmann::json;

// Evaluates `body` in the bridge relay's own script world, as a page could not.
std::expected<json, std::string> eval_in_bridge_world(Driver& driver, std::string_view label, const std::string& body) {
  auto* window = GTK_WINDOW(driver.app().native_window(label));
  if (!window) return std::unexpected(std::string("no window"));
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  std::optional<std::expected<json, std::string>> result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, "lumavo-bridge", nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto& out = *static_cast<std::optional<std::expected<json, std::string>>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          out = std::unexpected(std::string(error->message));
          g_error_free(error);
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        out = text ? json::parse(text) : json(nullptr);
        g_free(text);
        g_object_unref(value);
      },
      &result);
  pump_until([&] { return result.has_value(); }, 10s);
  if (!result) return std::unexpected(std::string("time-out"));
  return *result;
}

class Bridge : public testing::Test {
 protected:
  void SetUp() override {
    driver_ = Driver::start([this](shell::CommandCall call) {
      calls_.push_back(call.name + " from " + call.window->label());
      std::move(call.reply).resolve("answered " + call.name);
    });
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
  }
  std::unique_ptr<Driver> driver_;
  std::vector<std::string> calls_;
};

TEST_F(Bridge, OurPageReachesTheHandlerWithItsWindow) {
  auto answer = driver_->eval("main", with_calls("return await call('anything', { a: 1 });"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "answered anything");
  EXPECT_EQ(calls_, std::vector<std::string>{"anything from main"});
}

TEST_F(Bridge, AForeignFrameReachesNothing) {
  // A frame of another origin inside our page: it has no handler of its own, no relay, and cannot
  // reach into the page that holds it.
  auto outcome = driver_->eval("main", R"JS(
    const frame = document.createElement('iframe');
    const probe = `<script>
      const tried = [];
      try { window.webkit.messageHandlers.lumavo.postMessage('{"cmd":"greet"}'); tried.push('posted'); }
      catch (e) { tried.push('no handler'); }
      try { parent.dispatchEvent(new parent.CustomEvent('lumavo:call',
              { detail: JSON.stringify({ id: 1, cmd: 'greet', args: {} }) })); tried.push('dispatched'); }
      catch (e) { tried.push('no parent'); }
      window.dispatchEvent(new CustomEvent('lumavo:call', { detail: JSON.stringify({ id: 2, cmd: 'greet', args: {} }) }));
      parent.postMessage(tried, '*');
    </scr` + `ipt>`;
    const report = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
    frame.src = 'data:text/html,' + encodeURIComponent(probe);
    document.body.appendChild(frame);
    return await report;
  )JS");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, json({"no handler", "no parent"}));
  pump_for(300ms);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Bridge, MessagesWithoutTheRunsKeyAreRefused) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"another run's key", R"(0123456789abcdef0123456789abcdef{"id":1,"cmd":"greet","args":{"name":"x"}})"},
      {"no key", R"({"id":1,"cmd":"greet","args":{"name":"x"}})"},
      {"not an object", R"("greet")"},
      {"not JSON", R"(greet)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = eval_in_bridge_world(*driver_, "main",
                                       "return JSON.parse(await window.webkit.messageHandlers.lumavo.postMessage(" +
                                           json(c.message).dump() + "));");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["ok"], false);
  }
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
