// The development build: pages from a development server on loopback instead of the asset table. First with
// small pages of our own (the bridge reaches the development server's pages and no other port of its host),
// then against the real Vite development server: cards, the player from a click, and an edit of the
// sources reaching the open window without a reload. Last, the README's development loop, its commands run
// exactly as the README writes them.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/glib/gptr.hpp"
#include "shell/launch.hpp"
#include "tests/harness/dev_server.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/processes.hpp"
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

// The README's development loop. Its commands are read from README.md when the test runs (so the two
// cannot drift apart) and run by bash, one script, in a folder of the test's own that looks like the top
// folder of the sources: the sources linked, web/ copied (the test edits it). They build the development
// build, start the sample server and Vite on the README's ports, and the program on the test's X server.
namespace fs = std::filesystem;

// The lines of the indented block in the section `heading` of the Markdown text, a line that ends in "\"
// joined with the next, as bash reads them.
std::vector<std::string> indented_block(const std::string& markdown, std::string_view heading) {
  std::istringstream in(markdown);
  std::vector<std::string> commands;
  bool in_section = false;
  std::string pending;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) {
      if (in_section) break;
      in_section = line == heading;
      continue;
    }
    if (!in_section) continue;
    if (!line.starts_with("    ")) {
      if (!commands.empty()) break;  // the block has ended
      continue;
    }
    pending += line.substr(4);
    if (pending.ends_with("\\")) {
      pending.pop_back();
      continue;
    }
    commands.push_back(std::exchange(pending, {}));
  }
  return commands;
}

TEST(ReadmeBlock, ReadsTheIndentedCommandsOfOneSection) {
  const std::string markdown =
      "# Title\n\n## Other\n\n    not this\n\n## Development loop\n\nText.\n\n    one a \\\n      b\n"
      "    two &\n\nMore text.\n\n    not this either\n## Next\n\n    nor this\n";
  EXPECT_EQ(indented_block(markdown, "## Development loop"), (std::vector<std::string>{"one a   b", "two &"}));
  EXPECT_TRUE(indented_block(markdown, "## Missing").empty());
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a command prints on standard output (the tools of the X server's own).
std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

std::size_t count_lines(const std::string& text, const std::function<bool(std::string_view)>& matches) {
  std::istringstream in(text);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += matches(line) ? 1 : 0;
  return count;
}

class DevLoopReadme : public testing::Test {
 protected:
  void SetUp() override {
    if (!DevServer::installed()) GTEST_SKIP() << "web/node_modules is missing (the setup script installs it)";
    const fs::path sources = fs::path(LUMAVO_WEB_DIR).parent_path();
    commands_ = indented_block(read_text(sources / "README.md"), "## Development loop");
    ASSERT_FALSE(commands_.empty()) << "README.md has no commands under \"## Development loop\"";
    std::error_code ec;
    fs::create_directories(LUMAVO_TEST_WORK_DIR, ec);
    std::string pattern = (fs::path(LUMAVO_TEST_WORK_DIR) / "readme-devloop-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data())) << pattern;
    top_ = pattern;
    for (const auto& entry : fs::directory_iterator(sources)) {
      const std::string name = entry.path().filename().string();
      if (name == ".git" || name == "web" || name == "build" || name.starts_with("build-")) continue;
      fs::create_directory_symlink(entry.path(), top_ / name, ec);
      ASSERT_FALSE(ec) << entry.path() << ": " << ec.message();
    }
    fs::create_directory(top_ / "web");
    auto copied = testing_support::copy_web_sources(top_ / "web");
    ASSERT_TRUE(copied) << copied.error().message;

    std::string script;
    for (const auto& command : commands_) script += command + "\n";
    shell::Launch what;
    // Everything the commands start is one process group, ended with the test; the script goes when the
    // test program does, even when it crashes.
    what.argv = {"setpriv", "--pdeathsig", "TERM", "--", "bash", "-e", "-c", script};
    what.own_group = true;
    what.folder = top_.string();
    what.output = shell::Stream::file((top_ / "commands.log").string());
    what.error_joins_output = true;
    what.environment = {{"NO_COLOR", "1"}};
    // A machine shared with other builds: the README's build takes a few cores, not all of them.
    if (!getenv("CMAKE_BUILD_PARALLEL_LEVEL")) what.environment.emplace_back("CMAKE_BUILD_PARALLEL_LEVEL", "4");
    auto started = shell::launch(what);
    ASSERT_TRUE(started) << started.error().message;
    commands_running_.emplace(std::move(*started));
  }

  void TearDown() override {
    if (commands_running_) {
      // The program makes a process group of its own, so the script's group alone would leave it running.
      const auto below = testing_support::descendants(static_cast<pid_t>(commands_running_->native()));
      commands_running_->kill();
      for (const pid_t pid : below) ::kill(pid, SIGKILL);
      (void)commands_running_->wait();
      EXPECT_TRUE(testing_support::all_gone(below)) << "the README's commands left processes behind";
    }
    if (top_.empty()) return;
    if (HasFailure()) {
      std::cerr << "the README's commands (in " << top_ << "):\n" << log() << "\n";
    } else {
      std::error_code ec;
      fs::remove_all(top_, ec);
    }
  }

  std::string log() const { return read_text(top_ / "commands.log"); }
  bool commands_ended() { return commands_running_->poll().has_value(); }

  // Waits up to `limit` for `done` while the commands still run.
  bool wait_while_running(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      if (commands_ended()) return done();
      std::this_thread::sleep_for(200ms);
    }
    return done();
  }

  // A picture of the top strip of the shown window titled "Lumavo" (the tab strip), as bytes; empty without one.
  std::string tab_strip() {
    std::string window = output_of("xdotool search --onlyvisible --name '^Lumavo$' 2>/dev/null | head -n 1");
    while (!window.empty() && std::isspace(static_cast<unsigned char>(window.back()))) window.pop_back();
    if (window.empty() || window.find_first_not_of("0123456789") != std::string::npos) return {};
    const fs::path picture = top_ / "tab-strip.rgb";
    std::error_code ec;
    fs::remove(picture, ec);
    output_of(fmt::format("import -window {} -crop 400x60+0+0 +repage 'rgb:{}' 2>/dev/null", window, picture.string()));
    return read_text(picture);
  }

  std::vector<std::string> commands_;
  fs::path top_;
  std::optional<shell::Child> commands_running_;
};

std::size_t catalogue_requests(const std::string& log) {
  return count_lines(log, [](std::string_view line) { return line == "GET /getAllLessons 200"; });
}
std::size_t posters_served(const std::string& log) {
  return count_lines(
      log, [](std::string_view line) { return line.starts_with("GET /media/") && line.ends_with(".jpg 200"); });
}

TEST_F(DevLoopReadme, TheCommandsAsWrittenShowTheSampleLessonsAndAnEditReachesTheWindowWithoutAReload) {
  // The build comes first: minutes on a small machine. Then the window, and its cards' posters soon after.
  ASSERT_TRUE(wait_while_running([&] { return !tab_strip().empty(); }, 20min)) << "no window titled \"Lumavo\"";
  ASSERT_TRUE(wait_while_running([&] { return posters_served(log()) >= 5; }, 60s))
      << "the sample server did not serve the catalogue and the five posters to the development build";
  EXPECT_EQ(catalogue_requests(log()), 1u);
  const std::string before = tab_strip();

  const fs::path view = top_ / "web/src/views/HomeView.vue";
  std::string source = read_text(view);
  const std::string tab = "<li class=\"layui-this\">课程列表</li>";
  const auto at = source.find(tab);
  ASSERT_NE(at, std::string::npos) << view << " has no tab " << tab;
  source.replace(at, tab.size(), "<li class=\"layui-this\">课程列表 (edited)</li>");
  std::ofstream(view, std::ios::binary | std::ios::trunc) << source;

  EXPECT_TRUE(
      wait_while_running([&] { return log().find("hmr update /src/views/HomeView.vue") != std::string::npos; }, 30s));
  EXPECT_TRUE(wait_while_running([&] { return tab_strip() != before; }, 20s))
      << "the window's tab strip did not change";
  // Replaced in the page, not reloaded: a reload would have fetched the catalogue again.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(log().find("page reload"), std::string::npos);
  EXPECT_EQ(catalogue_requests(log()), 1u);
  EXPECT_FALSE(commands_ended()) << "the program ended";
}

}  // namespace
