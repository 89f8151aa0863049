// The page shell in the real engine: served from the asset table at the program origin, mounting the
// application, routing, and loading the Layui style sheet.
#include <gtest/gtest.h>

#include "tests/harness/driver.hpp"

namespace {

using testing_support::Driver;
using namespace std::chrono_literals;

class PageShell : public testing::Test {
 protected:
  void SetUp() override {
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
  }
  std::unique_ptr<Driver> driver_;
};

TEST_F(PageShell, MainWindowShowsTheCatalogueAtTheOriginRoot) {
  auto page = driver_->eval("main", R"JS(
    const tab = document.querySelector('.layui-tab-title');
    return { href: location.href, secure: isSecureContext, title: document.title,
             tab: tab && tab.textContent.trim(),
             tabHeight: tab && getComputedStyle(tab).height,
             tabFontSize: tab && getComputedStyle(tab).fontSize };
  )JS");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["href"], "lumavo://localhost/");
  EXPECT_EQ((*page)["secure"], true);
  EXPECT_EQ((*page)["tab"], "课程列表");
  // Values that come from layui.css alone: the style sheet was served and applied.
  EXPECT_EQ((*page)["tabHeight"], "40px");
  EXPECT_EQ((*page)["tabFontSize"], "0px");
}

TEST_F(PageShell, ScriptsAndStylesAreServedWithTheirTypes) {
  auto types = driver_->eval("main", R"JS(
    const kinds = {};
    const get = async (path) => { try { return (await fetch(path)).headers.get('content-type'); } catch (e) { return path + ': ' + e; } };
    kinds.script = await get(document.querySelector('script[type=module]').getAttribute('src'));
    kinds.style = await get(document.querySelector('link[rel=stylesheet][href^="/assets/"]').getAttribute('href'));
    kinds.layui = await get('/layui/css/layui.css');
    kinds.font = await get('/layui/font/iconfont.woff2?v=282');
    kinds.missing = await get('/nothing.js');
    kinds.icon = await get(document.querySelector('link[rel=icon]').getAttribute('href'));
    return kinds;
  )JS");
  ASSERT_TRUE(types) << types.error();
  EXPECT_EQ((*types)["script"], "text/javascript");
  EXPECT_EQ((*types)["style"], "text/css");
  EXPECT_EQ((*types)["layui"], "text/css");
  EXPECT_EQ((*types)["font"], "application/font-woff");
  EXPECT_EQ((*types)["missing"], "text/html");
  EXPECT_EQ((*types)["icon"], "image/svg+xml");
}

// Every address inside the origin loads the page shell; the router picks the view from the path.
TEST_F(PageShell, RoutesMountTheApplication) {
  struct Case {
    const char* url;
    const char* view;  // a selector that must match, or null for an empty view
  };
  const Case cases[] = {
      {"/about?x=1", "video"},
      {"/about/", "video"},
      {"/", ".layui-tab"},
      {"/index.html", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    shell::WindowOptions options;
    options.label = "probe";
    options.url = c.url;
    ASSERT_TRUE(driver_->app().open_window(options));
    ASSERT_TRUE(driver_->wait_mounted("probe"));
    auto view = driver_->eval("probe", "return document.querySelector('#app').children.length;");
    ASSERT_TRUE(view) << view.error();
    if (c.view) {
      EXPECT_TRUE(driver_->wait_for("probe", std::string("document.querySelector('#app ") + c.view + "')", 5s));
    } else {
      EXPECT_EQ(*view, 0);
    }
    driver_->app().close_window("probe");
    ASSERT_TRUE(testing_support::pump_until([&] { return !driver_->app().has_window("probe"); }, 5s));
  }
}

TEST_F(PageShell, WindowLabelsAreUnique) {
  shell::WindowOptions options;  // label "main" by default
  auto refused = driver_->app().open_window(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "a window labelled `main` already exists");
  auto label = driver_->eval("main", "return window.__LUMAVO__.label;");
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(*label, "main");
}

}  // namespace
