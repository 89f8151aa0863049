// The page shell in the real engine: served from the asset table at the program origin, mounting the
// application, routing, and loading the Layui style sheet.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "tests/harness/driver.hpp"
#include "tests/harness/processes.hpp"

namespace {

using testing_support::Driver;
using testing_support::pump_for;
using testing_support::pump_until;
using namespace std::chrono_literals;
using nlohmann::json;

class PageShell : public testing::Test {
 protected:
  void SetUp() override {
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
  }
  // A second window, labelled `label`, showing the player page once its application has mounted.
  bool open_player_page(const std::string& label) {
    shell::WindowOptions options;
    options.label = label;
    options.url = "/about?x=1";
    return driver_->app().open_window(options) && driver_->wait_mounted(label);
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
  ASSERT_TRUE(page) << page.error().message;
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
  ASSERT_TRUE(types) << types.error().message;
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
    ASSERT_TRUE(view) << view.error().message;
    if (c.view) {
      EXPECT_TRUE(driver_->wait_for("probe", std::string("document.querySelector('#app ") + c.view + "')", 5s));
    } else {
      EXPECT_EQ(*view, 0);
    }
    driver_->app().close_window("probe");
    ASSERT_TRUE(testing_support::pump_until([&] { return !driver_->app().has_window("probe"); }, 5s));
  }
}

// A closed window lets go of everything the engine gave it, after its page has used the bridge: the engine
// keeps the view, its content manager and the window alive for as long as anything of ours holds them.
TEST_F(PageShell, AClosedWindowFreesItsViewAndWhatItHeld) {
  ASSERT_TRUE(open_player_page("probe"));
  auto answered = driver_->eval("probe", R"JS(
    const call = (text) => window.__LUMAVO__.post(text).then((answer) => JSON.parse(answer));
    const one = await call('{"cmd":"greet","args":{"name":"x"}}');
    const together = await call('[{"id":1,"cmd":"greet","args":{"name":"y"}},{"id":2,"cmd":"shell:event.listen","args":{"event":"e"}}]');
    return one.ok === true && together.length === 2 && together.every((answer) => answer.ok === true);
  )JS");
  ASSERT_TRUE(answered) << answered.error().message;
  ASSERT_EQ(*answered, true);

  auto* window = G_OBJECT(driver_->native_window("probe"));
  ASSERT_TRUE(window);
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  // On the heap: were an object never freed, its notice would come after this test has returned.
  auto* freed = new int(0);
  for (GObject* object : {window, G_OBJECT(view), G_OBJECT(webkit_web_view_get_user_content_manager(view))}) {
    g_object_weak_ref(
        object, [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, freed);
  }
  driver_->app().close_window("probe");
  EXPECT_TRUE(pump_until([&] { return *freed == 3; }, 10s))
      << *freed << " of the window, its view and its content manager freed";
  if (*freed == 3) delete freed;
}

// While the main window is alone, a second web process is already running for the next window: the window
// that opens takes it, and its page works as in a process of its own. Once it has closed, another is started.
TEST_F(PageShell, TheNextWindowOpensInAWebProcessAlreadyRunning) {
  const auto web_processes = [] { return testing_support::descendants_named(getpid(), "WebKitWebProces"); };
  ASSERT_TRUE(pump_until([&] { return web_processes().size() == 2; }, 20s)) << web_processes().size();
  const std::vector<pid_t> before = web_processes();
  pump_for(1s);
  EXPECT_EQ(web_processes(), before) << "nothing more is started while the main window is alone";

  ASSERT_TRUE(open_player_page("probe"));
  auto answered = driver_->eval("probe", R"JS(
    const answer = JSON.parse(await window.__LUMAVO__.post('{"cmd":"greet","args":{"name":"x"}}'));
    return { ok: answer.ok, label: window.__LUMAVO__.label, href: location.href };
  )JS");
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(*answered, (json{{"ok", true}, {"label", "probe"}, {"href", "lumavo://localhost/about?x=1"}}));
  pump_for(1s);
  EXPECT_EQ(web_processes(), before) << "the window's page runs in the process that was waiting, and none is added";
  // Going back from the window's first page leads nowhere: the blank document the process started on stays
  // out of reach.
  ASSERT_TRUE(driver_->eval("probe", "history.back();"));
  pump_for(1s);
  auto still = driver_->eval("probe", "return location.href;");
  ASSERT_TRUE(still) << still.error().message;
  EXPECT_EQ(*still, "lumavo://localhost/about?x=1");

  driver_->app().close_window("probe");
  ASSERT_TRUE(pump_until([&] { return !driver_->app().has_window("probe"); }, 5s));
  EXPECT_TRUE(pump_until(
      [&] {
        const auto now = web_processes();
        return now.size() == 2 && now.front() == before.front() && now.back() != before.back();
      },
      20s))
      << "the main window's process stays, the closed window's goes and a new one waits";
}

TEST_F(PageShell, WindowLabelsAreUnique) {
  shell::WindowOptions options;  // label "main" by default
  auto refused = driver_->app().open_window(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "a window labelled `main` already exists");
  auto label = driver_->eval("main", "return window.__LUMAVO__.label;");
  ASSERT_TRUE(label) << label.error().message;
  EXPECT_EQ(*label, "main");
}

// The addresses every web view of the process is asked to go to, as the engine asks.
class NavigationsAsked {
 public:
  NavigationsAsked() : signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)) {
    hook_ = g_signal_add_emission_hook(signal_, 0, &NavigationsAsked::on_decide, this, nullptr);
  }
  ~NavigationsAsked() { g_signal_remove_emission_hook(signal_, hook_); }
  bool asked(const std::string& uri) const { return std::ranges::find(uris_, uri) != uris_.end(); }

 private:
  static gboolean on_decide(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
    auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
      static_cast<NavigationsAsked*>(self)->uris_.emplace_back(
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    return TRUE;  // stay hooked
  }
  guint signal_;
  gulong hook_;
  std::vector<std::string> uris_;
};

TEST_F(PageShell, WindowsShowOnlyTheProgramsOwnPages) {
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(driver_->native_window("main"))));
  ASSERT_TRUE(view);
  std::vector<std::string> shown;  // every address the view shows from now on
  const gulong watch =
      g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer seen) {
                         static_cast<std::vector<std::string>*>(seen)->emplace_back(webkit_web_view_get_uri(v));
                       }),
                       &shown);
  const std::unique_ptr<void, std::function<void(void*)>> unwatch(
      view, [watch](void* v) { g_signal_handler_disconnect(v, watch); });
  ASSERT_TRUE(driver_->eval("main", "window.__ours = true;"));
  NavigationsAsked navigations;

  const std::string foreign[] = {"https://example.invalid/", "lumavo-file://localhost/etc/passwd",
                                 "http://127.0.0.1:1420/", "lumavo://localhost.invalid/"};
  const std::pair<const char*, const char*> ways[] = {
      {"location", "location.href = {};"},
      {"link", "const a = document.createElement('a'); a.href = {}; document.body.append(a); a.click(); a.remove();"},
      {"link to a new window",
       "const a = document.createElement('a'); a.href = {}; a.target = '_blank'; document.body.append(a); a.click(); "
       "a.remove();"},
      {"window.open", "window.open({});"},
  };
  for (const auto& url : foreign) {
    for (const auto& [way, script] : ways) {
      SCOPED_TRACE(fmt::format("{} to {}", way, url));
      ASSERT_TRUE(driver_->eval("main", fmt::format(fmt::runtime(script), json(url).dump())));
      ASSERT_TRUE(pump_until([&] { return navigations.asked(url); }, 10s)) << "the engine was never asked";
      pump_for(200ms);  // a navigation let through shows its address at once
      EXPECT_EQ(shown, std::vector<std::string>{});
      EXPECT_EQ(driver_->app().window_labels(), std::vector<std::string>{"main"});
    }
  }
  auto ours = driver_->eval("main", "return window.__ours === true && location.href;");
  ASSERT_TRUE(ours) << ours.error().message;
  EXPECT_EQ(*ours, "lumavo://localhost/");

  // Our own pages still navigate.
  ASSERT_TRUE(driver_->eval("main", "location.href = '/about?poster=p.png&videoUrl=v.mp4';"));
  ASSERT_TRUE(pump_until([&] { return !shown.empty(); }, 10s));
  EXPECT_EQ(shown.back(), "lumavo://localhost/about?poster=p.png&videoUrl=v.mp4");
  EXPECT_TRUE(driver_->wait_mounted("main"));
}

}  // namespace
