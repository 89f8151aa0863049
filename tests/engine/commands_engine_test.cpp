// Host commands called from a page through the real bridge, and the events they emit.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "host/commands.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/processes.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Driver;
using testing_support::pump_for;
using testing_support::pump_until;
using testing_support::samples_dir;
using testing_support::with_calls;
using namespace std::chrono_literals;
using nlohmann::json;

class Commands : public testing::Test {
 protected:
  void SetUp() override {
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
  }

  // Calls `cmd` with `args` (JSON text) from the page of `label`; {"ok","value"}.
  json call(std::string_view label, std::string_view cmd, std::string_view args) {
    auto answer =
        driver_->eval(label, with_calls(fmt::format("return await settle(call({}, {}));", json(cmd).dump(), args)));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : json();
  }

  void open_player() {
    shell::WindowOptions options;
    options.label = "hhhhh";
    options.url = "/about?poster=p.jpg&videoUrl=v.mp4";
    ASSERT_TRUE(driver_->app().open_window(options));
    ASSERT_TRUE(driver_->wait_mounted("hhhhh"));
    ASSERT_TRUE(driver_->eval("hhhhh", testing_support::kRecordConsoleJs));
  }

  std::unique_ptr<Driver> driver_;
};

TEST_F(Commands, DispatchTable) {
  const std::string invalid = "invalid args `name` for command `greet`: ";
  struct Case {
    const char* cmd;
    const char* args;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {"greet", R"({"name":"World"})", true, "Hello, World! You've been greeted from the native host."},
      {"greet", R"({"name":"世界"})", true, "Hello, 世界! You've been greeted from the native host."},
      {"greet", R"({"name":"World","unused":[1,{}]})", true, "Hello, World! You've been greeted from the native host."},
      {"Greet", R"({"name":"World"})", false, "command Greet not found"},
      {"greet ", R"({"name":"World"})", false, "command greet  not found"},
      {"", "{}", false, "command  not found"},
      {"greet", "{}", false, invalid + "command greet missing required key name"},
      {"greet", R"({"name":5})", false, invalid + "invalid type: integer `5`, expected a borrowed string"},
      {"greet", R"({"name":-3})", false, invalid + "invalid type: integer `-3`, expected a borrowed string"},
      {"greet", R"({"name":1.5})", false, invalid + "invalid type: floating point `1.5`, expected a borrowed string"},
      {"greet", R"({"name":null})", false, invalid + "invalid type: unit value, expected a borrowed string"},
      {"greet", R"({"name":true})", false, invalid + "invalid type: boolean `true`, expected a borrowed string"},
      {"greet", R"({"name":[]})", false, invalid + "invalid type: sequence, expected a borrowed string"},
      {"greet", R"({"name":{}})", false, invalid + "invalid type: map, expected a borrowed string"},
      {"operate_video", "{}", false,
       "invalid args `videoName` for command `operate_video`: command operate_video missing required key videoName"},
      {"operate_video", R"({"videoName":"intro.mp4"})", false,
       "invalid args `posterName` for command `operate_video`: command operate_video missing required key posterName"},
      {"send_message", R"({"whatever":1})", false, "the player window `hhhhh` is not open"},
      {"notify_refresh_datas", R"({"whatever":1})", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.cmd, c.args));
    auto answer = call("main", c.cmd, c.args);
    EXPECT_EQ(answer["ok"], c.ok);
    if (c.value.empty()) {
      EXPECT_TRUE(answer["value"].is_null());
    } else {
      EXPECT_EQ(answer["value"], c.value);
    }
  }
}

TEST_F(Commands, SendMessageReachesOnlyThePlayerPageBeforeTheCallSettles) {
  open_player();
  ASSERT_TRUE(driver_->eval("main", testing_support::kRecordEventsJs));
  // Called from the player page itself: its console already holds the record when the promise settles.
  auto seen = driver_->eval("hhhhh", with_calls(R"JS(
    await call('send_message', {});
    return window.__console.length;
  )JS"));
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(*seen, 1);

  EXPECT_EQ(call("main", "send_message", "{}"), json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(driver_->wait_for("hhhhh", "window.__console.length === 2"));
  auto entries = driver_->eval("hhhhh", "return window.__console;");
  ASSERT_TRUE(entries) << entries.error().message;
  for (const auto& entry : *entries) {
    ASSERT_EQ(entry.size(), 1u);  // one log entry holding the record
    EXPECT_EQ(entry[0]["event"], "message");
    EXPECT_EQ(entry[0]["windowLabel"], "hhhhh");
    EXPECT_EQ(entry[0]["payload"], R"({"poster":"测试.jpg","video_url":"测试.mp4"})");
    EXPECT_TRUE(entry[0]["id"].is_number());
  }
  pump_for(300ms);
  EXPECT_EQ(driver_->eval("main", "return window.__events.length;").value(), 0);
}

TEST_F(Commands, OperateVideoRunsTheToolAndReportsTheNames) {
  fs::path bin = fs::path(testing::TempDir()) / fmt::format("lumavo-fake-ffmpeg-{}", getpid());
  fs::create_directories(bin);
  fs::path record = bin / "argv.txt";
  {
    std::ofstream script(bin / "ffmpeg");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << "'\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  ASSERT_TRUE(driver_->eval("main", testing_support::kRecordEventsJs));
  ASSERT_TRUE(driver_->eval(
      "main", with_calls("await call('shell:event.listen', { event: 'videoinfo-sss', target: 'main' });")));
  auto answer = call("main", "operate_video", R"({"videoName":"intro.mp4","posterName":"my \"best\" intro"})");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(answer, json({{"ok", true}, {"value", nullptr}}));

  std::ifstream in(record);
  std::vector<std::string> argv;
  for (std::string line; std::getline(in, line);) argv.push_back(line);
  const std::string dir = testing_support::samples_dir() + "/videos/";
  EXPECT_EQ(argv, (std::vector<std::string>{"-sseof", "-10", "-i", dir + "intro.mp4", "-frames:v", "1",
                                            dir + "my \"best\" intro.jpg"}));
  ASSERT_TRUE(driver_->wait_for("main", "window.__events.length === 1"));
  auto events = driver_->eval("main", "return window.__events;");
  ASSERT_TRUE(events) << events.error().message;
  EXPECT_EQ((*events)[0]["event"], "videoinfo-sss");
  EXPECT_EQ((*events)[0]["payload"], R"({"poster":"my \"best\" intro.jpg","video_url":"intro.mp4"})");
  fs::remove_all(bin);
}

// operate_video while its tool runs: the program stays responsive, a tool that does not end is ended, and a
// window or program that goes away takes its tool with it.
class ToolRuns : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    // Set before any tool starts and restored after the last has ended: tools are started off this thread.
    old_path_ = std::getenv("PATH");
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    driver_.reset();
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  void start(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    driver_ = Driver::start(host::CommandSettings{.videos_dir = samples_dir() + "/videos", .tool_timeout = limit});
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
    watch("main");
  }

  // Records, in the page's `window.__order`, each event the page receives and the settling of its calls.
  void watch(const std::string& label) {
    ASSERT_TRUE(driver_->eval(label, with_calls(fmt::format(R"JS(
      window.__order = [];
      window.addEventListener('lumavo:event', (e) => window.__order.push('event ' + e.detail.event));
      await call('shell:event.listen', {{ event: 'videoinfo-sss', target: {} }});
    )JS",
                                                            json(label).dump()))));
  }

  // A stand-in `ffmpeg` that writes down its process number and those of the processes it starts, then runs
  // `body`.
  void install_tool(const std::string& body) {
    std::ofstream(bin_ / "ffmpeg") << "#!/bin/sh\necho $$ >> '" << pids_.string() << "'\n" << body << "\n";
    fs::permissions(bin_ / "ffmpeg", fs::perms::owner_all);
  }
  std::string marker(const char* name) const { return "'" + (root_ / name).string() + "'"; }

  // Calls operate_video from the page of `label` without waiting; the answer lands in `window.__operated`.
  void start_operate(const std::string& label) {
    ASSERT_TRUE(driver_->eval(label, with_calls(R"JS(
      settle(call('operate_video', { videoName: 'intro.mp4', posterName: 'intro' })).then((answer) => {
        window.__operated = answer;
        window.__order.push('answer');
      });
    )JS")));
  }

  bool exists(const char* name) const { return fs::exists(root_ / name); }

  fs::path root_ = fs::path(testing::TempDir()) / fmt::format("lumavo-tool-runs-{}", ::getpid());
  fs::path bin_ = root_ / "bin";
  fs::path pids_ = root_ / "pids";
  std::string old_path_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(ToolRuns, OtherCallsAreAnsweredWhileTheToolRunsAndItsEventComesBeforeItsAnswer) {
  // A slow tool: runs until the test lets it end (a minute at most, should the test fail).
  install_tool(fmt::format(": > {0}\nfor i in $(seq 1200); do [ -e {1} ] && break; sleep 0.05; done\n: > {2}",
                           marker("started"), marker("release"), marker("ended")));
  start();
  start_operate("main");
  ASSERT_TRUE(pump_until([&] { return exists("started"); }));

  auto greeted = driver_->eval("main", with_calls("return await settle(call('greet', { name: 'World' }));"));
  ASSERT_TRUE(greeted) << greeted.error().message;
  EXPECT_EQ(*greeted, json({{"ok", true}, {"value", "Hello, World! You've been greeted from the native host."}}));
  // The greeting came while the tool was still running and operate_video still unanswered.
  EXPECT_FALSE(exists("ended"));
  EXPECT_EQ(driver_->eval("main", "return window.__operated === undefined;").value_or(json()), true);

  std::ofstream(root_ / "release").flush();
  ASSERT_TRUE(driver_->wait_for("main", "window.__operated !== undefined"));
  EXPECT_TRUE(exists("ended"));
  EXPECT_EQ(driver_->eval("main", "return window.__operated;").value_or(json()),
            json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(driver_->eval("main", "return window.__order;").value_or(json()), json({"event videoinfo-sss", "answer"}));
}

TEST_F(ToolRuns, AToolThatDoesNotEndIsEndedAtTheLimitWithWhatItStarted) {
  const std::string cases[] = {
      "exec sleep 1000",
      "sleep 1000 &\necho $! >> '" + pids_.string() + "'\nwait",
  };
  start(std::chrono::milliseconds(500));
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    fs::remove(pids_);
    install_tool(body);
    auto answer = driver_->eval("main", with_calls(R"JS(
      return await settle(call('operate_video', { videoName: 'intro.mp4', posterName: 'intro' }));
    )JS"));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, json({{"ok", false},
                             {"value",
                              "执行命令失败: ffmpeg did not end within 500 ms and was ended, with every process "
                              "it started"}}));
    const auto started = testing_support::pids_in(pids_);
    EXPECT_EQ(started.size(), body.starts_with("exec") ? 1u : 2u);
    EXPECT_TRUE(testing_support::all_gone(started));
  }
  pump_for(300ms);
  EXPECT_EQ(driver_->eval("main", "return window.__order;").value_or(json()), json::array());
}

TEST_F(ToolRuns, ClosingTheCallingWindowEndsTheToolAndItsResultGoesNowhere) {
  install_tool("sleep 1000 &\necho $! >> '" + pids_.string() + "'\n: > " + marker("started") + "\nwait");
  start();
  shell::WindowOptions options;
  options.label = "hhhhh";
  options.url = "/about?poster=p.jpg&videoUrl=v.mp4";
  ASSERT_TRUE(driver_->app().open_window(options));
  ASSERT_TRUE(driver_->wait_mounted("hhhhh"));
  watch("hhhhh");
  start_operate("hhhhh");
  ASSERT_TRUE(pump_until([&] { return exists("started"); }));
  const auto started = testing_support::pids_in(pids_);
  ASSERT_EQ(started.size(), 2u);

  driver_->app().close_window("hhhhh");
  ASSERT_TRUE(pump_until([&] { return !driver_->app().has_window("hhhhh"); }));
  EXPECT_TRUE(pump_until([&] { return !std::ranges::any_of(started, testing_support::running); }));

  // The program carries on; the other window heard nothing.
  auto greeted = driver_->eval("main", with_calls("return await settle(call('greet', { name: 'again' }));"));
  ASSERT_TRUE(greeted) << greeted.error().message;
  EXPECT_EQ((*greeted)["ok"], true);
  EXPECT_EQ(driver_->eval("main", "return window.__order;").value_or(json()), json::array());
}

TEST_F(ToolRuns, EndingTheProgramEndsTheTool) {
  install_tool("sleep 1000 &\necho $! >> '" + pids_.string() + "'\n: > " + marker("started") + "\nwait");
  start();
  start_operate("main");
  ASSERT_TRUE(pump_until([&] { return exists("started"); }));
  const auto started = testing_support::pids_in(pids_);
  ASSERT_EQ(started.size(), 2u);
  driver_.reset();
  EXPECT_TRUE(testing_support::all_gone(started));
}

}  // namespace
