// The whole shell over the real WebView2 backend and the stand-in runtime: the product's own context and
// command dispatcher, messages as the core's page script posts them ("<number>:<key><JSON>"), and what the
// backend posts back to each page.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "host/asset_table.hpp"
#include "host/commands.hpp"
#include "host/config.hpp"
#include "shell/application.hpp"
#include "stand_in_driver.hpp"

namespace {

using nlohmann::json;

using stand_in::control;
using stand_in::pump_until;
using stand_in::state;

class AppOverStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = host::command_settings(host::kConfig);
    ASSERT_TRUE(settings) << settings.error().message;
    auto context = host::make_context(host::kConfig, host::asset_table());
    ASSERT_TRUE(context) << context.error().message;
    app_ = std::make_unique<shell::Application>(std::move(*context), host::commands(std::move(*settings)));
    auto built = app_->build();
    ASSERT_TRUE(built) << built.error().message;
    // The stand-in is loaded now; the main window's view comes from the loop.
    first_ = static_cast<int>(state()["views"].size());
    main_ = wait_for_view(first_);
    ASSERT_GE(main_, 0);
    // The run's key, as the page script holds it.
    std::smatch found;
    const std::string script = view(main_)["scripts"][0];
    ASSERT_TRUE(std::regex_search(script, found, std::regex(R"re(const key = "([0-9a-f]+)")re")));
    key_ = found[1];
  }

  // The index of view `index` once it has navigated, or -1.
  int wait_for_view(int index) {
    const bool there = pump_until([&] {
      json views = state()["views"];
      return static_cast<int>(views.size()) > index && !views[static_cast<std::size_t>(index)]["navigated"].empty();
    });
    return there ? index : -1;
  }
  json view(int index) { return state()["views"][static_cast<std::size_t>(index)]; }
  // Posts `message` from view `index`'s page as the page script does, under reply number `number`.
  void post(int index, int number, const std::string& message, const char* source = "lumavo://localhost/") {
    const std::string text = std::to_string(number) + ":" + key_ + message;
    control<StandInPostMessageFn>("StandInPostMessage")(index, source, text.c_str());
  }
  // What view `index` got posted that `pick` takes, once something is there and the loop has run dry: the
  // core may answer from the loop.
  std::vector<json> posted(int index, const std::function<std::optional<json>(const json&)>& pick) {
    auto read = [&] {
      std::vector<json> out;
      const json seen = view(index);  // held: a range over a temporary's member would dangle
      for (const auto& each : seen["posted"]) {
        if (auto value = pick(each)) out.push_back(std::move(*value));
      }
      return out;
    };
    pump_until([&] { return !read().empty(); });
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    return read();
  }
  // The answers view `index` got under `number`, as JSON values.
  std::vector<json> replies(int index, int number) {
    return posted(index, [number](const json& each) -> std::optional<json> {
      if (!each.contains("reply") || each["reply"] != number) return std::nullopt;
      return json::parse(each["text"].get<std::string>());
    });
  }
  std::vector<json> events(int index) {
    return posted(index, [](const json& each) -> std::optional<json> {
      return each.contains("event") ? std::optional<json>(each["event"]) : std::nullopt;
    });
  }

  std::unique_ptr<shell::Application> app_;
  int first_ = 0, main_ = -1;
  std::string key_;
};

TEST_F(AppOverStandIn, CallsAreAnsweredOnceUnderTheirIdsInBatchesTooAndOnlyFromOurOrigin) {
  post(main_, 1, R"({"cmd":"greet","args":{"name":"课程"},"id":5})");
  EXPECT_EQ(replies(main_, 1),
            std::vector<json>{
                json::parse(R"({"id":5,"ok":true,"value":"Hello, 课程! You've been greeted from the native host."})")});

  post(main_, 2, R"([{"id":1,"cmd":"greet","args":{"name":"a"}},{"id":2,"cmd":"nope"}])");
  EXPECT_EQ(replies(main_, 2), std::vector<json>{json::parse(R"([
    {"id":1,"ok":true,"value":"Hello, a! You've been greeted from the native host."},
    {"id":2,"ok":false,"value":"command nope not found"}])")});

  post(main_, 3, R"({"cmd":"greet","args":{"name":"x"}})", "https://example.com/");
  EXPECT_EQ(replies(main_, 3),
            std::vector<json>{json::parse(
                R"({"id":null,"ok":false,"value":"calls are accepted only from the program's own pages"})")});

  const std::string without_key = "4:" + std::string(R"({"cmd":"greet","args":{"name":"x"}})");
  control<StandInPostMessageFn>("StandInPostMessage")(main_, "lumavo://localhost/", without_key.c_str());
  EXPECT_EQ(replies(main_, 4),
            std::vector<json>{json::parse(R"({"id":null,"ok":false,"value":"bridge message without the run's key"})")});
}

TEST_F(AppOverStandIn, ThePlayerWindowOpensCentredOnceAndEventsReachOnlyTheWindowsListeningForThem) {
  const char* open =
      R"({"cmd":"shell:window.open","args":{"label":"hhhhh","url":"/about?poster=p.jpg&videoUrl=v.mp4","title":"视频播放","center":true}})";
  post(main_, 1, open);
  EXPECT_EQ(replies(main_, 1), std::vector<json>{json::parse(R"({"id":null,"ok":true,"value":null})")});
  const int player = wait_for_view(main_ + 1);
  ASSERT_GE(player, 0);
  EXPECT_EQ(view(player)["navigated"][0]["uri"], "lumavo://localhost/about?poster=p.jpg&videoUrl=v.mp4");
  // The asset fallback answers /about with the page shell.
  EXPECT_EQ(view(player)["documents"][0]["status"], 200);

  auto hwnd = reinterpret_cast<HWND>(view(player)["hwnd"].get<std::uintptr_t>());
  wchar_t title[32];
  ::GetWindowTextW(hwnd, title, 32);
  EXPECT_EQ(std::wstring(title), L"视频播放");
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  RECT outer;
  ::GetWindowRect(hwnd, &outer);
  EXPECT_NEAR(outer.left - monitor.rcWork.left, monitor.rcWork.right - outer.right, 1);
  EXPECT_NEAR(outer.top - monitor.rcWork.top, monitor.rcWork.bottom - outer.bottom, 1);

  post(main_, 2, open);  // its label is taken while it is open
  EXPECT_EQ(
      replies(main_, 2),
      std::vector<json>{json::parse(R"({"id":null,"ok":false,"value":"a window labelled `hhhhh` already exists"})")});

  post(main_, 3, R"({"cmd":"shell:event.listen","args":{"event":"refreshdata","target":"main"}})");
  post(player, 1, R"({"cmd":"shell:event.listen","args":{"event":"message","target":"hhhhh"}})");
  ASSERT_EQ(replies(main_, 3).size(), 1u);
  ASSERT_EQ(replies(player, 1).size(), 1u);
  post(main_, 4, R"({"cmd":"notify_refresh_datas","args":{}})");
  post(main_, 5, R"({"cmd":"send_message","args":{}})");
  const auto main_events = events(main_);
  const auto player_events = events(player);
  ASSERT_EQ(main_events.size(), 1u);
  EXPECT_EQ(main_events[0]["event"], "refreshdata");
  EXPECT_EQ(main_events[0]["windowLabel"], "main");
  EXPECT_EQ(main_events[0]["payload"], "重新刷新数据");
  ASSERT_EQ(player_events.size(), 1u);
  EXPECT_EQ(player_events[0]["event"], "message");
  EXPECT_EQ(player_events[0]["windowLabel"], "hhhhh");
  EXPECT_EQ(json::parse(player_events[0]["payload"].get<std::string>()),
            json::parse(R"({"poster":"测试.jpg","video_url":"测试.mp4"})"));
}

TEST_F(AppOverStandIn, ClosingTheMainWindowLeavesThePlayerAndClosingTheLastEndsTheRunWithZero) {
  post(main_, 1,
       R"({"cmd":"shell:window.open","args":{"label":"hhhhh","url":"/about","title":"视频播放","center":true}})");
  const int player = wait_for_view(main_ + 1);
  ASSERT_GE(player, 0);
  auto main_window = reinterpret_cast<HWND>(view(main_)["hwnd"].get<std::uintptr_t>());
  auto player_window = reinterpret_cast<HWND>(view(player)["hwnd"].get<std::uintptr_t>());
  ::PostMessageW(main_window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([&] { return !app_->has_window("main"); }));
  EXPECT_TRUE(app_->has_window("hhhhh"));
  ::PostMessageW(player_window, WM_CLOSE, 0, 0);
  static bool timed_out;
  timed_out = false;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) {
    timed_out = true;
    ::PostQuitMessage(0);
  });
  EXPECT_EQ(app_->run(), 0);
  ::KillTimer(nullptr, timer);
  EXPECT_FALSE(timed_out);
  EXPECT_FALSE(app_->has_window("hhhhh"));
}

}  // namespace
