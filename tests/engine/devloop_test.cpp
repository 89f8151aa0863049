// The development build: pages from a development server on loopback instead of the asset table. First with
// small pages of our own (the bridge reaches the development server's pages and no other port of its host),
// then against the real Vite development server: cards, the player from a click, and an edit of the
// sources reaching the open window without a reload.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "shell/glib/gptr.hpp"
#include "tests/harness/dev_server.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/servers.hpp"

namespace {

using testing_support::DevServer;
using testing_support::Driver;
using testing_support::json_answer;
using testing_support::lesson;
using testing_support::pump_until;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kCards = testing_support::kCardsJs;

// The compiled configuration with its development switch on and the server at `origin`.
host::ConfigRecord development_build(const std::string& dev_server) {
  host::ConfigRecord record = host::kConfig;
  record.dev_server = dev_server;
  record.use_dev_server = true;
  return record;
}

// A plain HTTP server on 127.0.0.1 answering every path with one small page.
class PageServer {
 public:
  PageServer() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(
        server_.get(), nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          static constexpr std::string_view kPage = "<!doctype html><title>page</title><p>page</p>";
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage.data(), kPage.size());
        },
        nullptr, nullptr);
    GError* raw_error = nullptr;
    if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error)) {
      ADD_FAILURE() << shell::glib::error_text(shell::glib::GErrorPtr(raw_error));
      return;
    }
    const shell::glib::GUriListPtr uris(soup_server_get_uris(server_.get()));
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  }
  ~PageServer() { soup_server_disconnect(server_.get()); }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  shell::glib::GPtr<SoupServer> server_;
  int port_ = 0;
};

shell::WindowOptions window(std::string label, std::string url) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.url = std::move(url);
  return options;
}

bool wait_loaded(Driver& driver, std::string_view label) {
  return driver.wait_for(label, "document.readyState === 'complete' && document.title === 'page'");
}

TEST(DevelopmentOrigin, TheBridgeReachesItsPagesAndNoOtherPortOfTheHost) {
  PageServer dev, other;
  auto driver = Driver::start(development_build(dev.origin() + "/"));
  ASSERT_TRUE(driver);
  ASSERT_TRUE(wait_loaded(*driver, "main"));
  EXPECT_EQ(driver->eval("main", "return window.__LUMAVO__ && window.__LUMAVO__.label;").value_or(json()), "main");
  auto greeting = driver->eval("main", testing_support::with_calls("return await call('greet', { name: 'dev' });"));
  ASSERT_TRUE(greeting) << greeting.error().message;
  EXPECT_EQ(*greeting, "Hello, dev! You've been greeted from the native host.");

  // Another path of the development server is ours too; the same host on another port is not.
  ASSERT_TRUE(driver->app().open_window(window("second", "/elsewhere")));
  ASSERT_TRUE(wait_loaded(*driver, "second"));
  EXPECT_EQ(driver->eval("second", "return window.__LUMAVO__ && window.__LUMAVO__.label;").value_or(json()), "second");
  // (Should windows come to refuse foreign addresses altogether, there is nothing left to look at here.)
  if (driver->app().open_window(window("foreign", other.origin() + "/"))) {
    ASSERT_TRUE(wait_loaded(*driver, "foreign"));
    EXPECT_EQ(driver->eval("foreign", "return typeof window.__LUMAVO__;").value_or(json()), "undefined");
  }
}

class DevLoop : public testing::Test {
 protected:
  void SetUp() override {
    if (!DevServer::installed()) GTEST_SKIP() << "web/node_modules is missing (the setup script installs it)";
    // The catalogue and the content network let the development server's pages read them; its port is only
    // known once it runs, so the servers come second and take the page's origin from it.
    auto dev = DevServer::start({testing_support::catalogue_origin(), testing_support::content_origin()});
    ASSERT_TRUE(dev) << dev.error().message;
    dev_ = std::move(*dev);
    servers_ = testing_support::Servers::start(/*with_content=*/true, dev_->origin());
    ASSERT_TRUE(servers_.catalogue && servers_.content);
    auto& s = *servers_.catalogue;
    lessons_ = json::array({lesson(s, 1, "one", "01%20welcome"), lesson(s, 2, "two", "02%20%E9%A2%9C%E8%89%B2")});
    s.set_default_answer(json_answer(lessons_));
    driver_ = Driver::start(development_build(dev_->origin() + "/"));
    ASSERT_TRUE(driver_);
    // The first page load has the server bundle the packages, and may reload the page once.
    ASSERT_TRUE(driver_->wait_mounted("main", 60s)) << dev_->log();
  }

  void TearDown() override {
    if (HasFailure() && dev_) std::cerr << "development server:\n" << dev_->log();
  }

  std::unique_ptr<DevServer> dev_;
  testing_support::Servers servers_;
  std::unique_ptr<Driver> driver_;
  json lessons_;
};

TEST_F(DevLoop, CardsShowAndOneOpensThePlayer) {
  EXPECT_EQ(driver_->eval("main", "return location.origin;").value_or(json()), dev_->origin());
  EXPECT_EQ(driver_->eval("main", "return window.__LUMAVO__ && window.__LUMAVO__.label;").value_or(json()), "main");
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length === 2", kCards)));
  auto texts = driver_->eval(
      "main", fmt::format("return [...{}].map((c) => c.querySelector('.description').textContent);", kCards));
  EXPECT_EQ(texts.value_or(json()), json({"one", "two"}));

  ASSERT_TRUE(driver_->eval("main", fmt::format("{}[1].querySelector('img').click();", kCards)));
  ASSERT_TRUE(pump_until([&] { return driver_->app().has_window("hhhhh"); }, 10s));
  ASSERT_TRUE(driver_->wait_mounted("hhhhh", 30s));
  auto player = driver_->eval("hhhhh", R"JS(
    const video = document.querySelector('video');
    return { path: location.pathname, poster: video.getAttribute('poster'),
             src: video.querySelector('source') ? video.querySelector('source').getAttribute('src') : video.currentSrc };
  )JS");
  ASSERT_TRUE(player) << player.error().message;
  EXPECT_EQ((*player)["path"], "/about");
  EXPECT_EQ((*player)["poster"], lessons_[1]["poster"]);
  EXPECT_EQ((*player)["src"], lessons_[1]["videoUrl"]);
  // video.js came from the content network, passed its integrity check and set the element up.
  EXPECT_TRUE(driver_->wait_for("hhhhh", "document.querySelector('.video-js .vjs-control-bar') !== null", 20s));
}

TEST_F(DevLoop, AnEditOfTheSourcesReachesTheOpenWindowWithoutAReload) {
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length === 2", kCards)));
  ASSERT_TRUE(driver_->eval("main", "window.__beforeEdit = true;"));
  const std::string tab = "document.querySelector('.layui-tab-title li').textContent";
  EXPECT_EQ(driver_->eval("main", "return " + tab + ";").value_or(json()), "课程列表");

  ASSERT_TRUE(dev_->edit("src/views/HomeView.vue", "<li class=\"layui-this\">课程列表</li>",
                         "<li class=\"layui-this\">课程列表 (edited)</li>"));
  ASSERT_TRUE(driver_->wait_for("main", tab + " === '课程列表 (edited)'", 30s)) << dev_->log();
  // Hot replacement, not a reload: the page's own state, its cards and its bridge are still there.
  EXPECT_EQ(driver_->eval("main", "return window.__beforeEdit === true;").value_or(json()), true);
  EXPECT_EQ(driver_->eval("main", fmt::format("return {}.length;", kCards)).value_or(json()), 2);
  auto greeting = driver_->eval("main", testing_support::with_calls("return await call('greet', { name: 'again' });"));
  EXPECT_EQ(greeting.value_or(json()), "Hello, again! You've been greeted from the native host.");
}

}  // namespace
