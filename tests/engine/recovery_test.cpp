// A window whose engine process ends, in the real engine: the page comes back in a new process and the
// window keeps working; a page that keeps losing its process is left alone, and its window can be closed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "tests/harness/driver.hpp"
#include "tests/harness/keys.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/playback.hpp"
#include "tests/harness/processes.hpp"
#include "tests/harness/servers.hpp"

namespace {

using testing_support::Driver;
using testing_support::json_answer;
using testing_support::lesson;
using testing_support::pump_for;
using testing_support::pump_until;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kCards = testing_support::kCardsJs;
// The page a window shows once it has given up its own.
constexpr const char* kSaysListStopped =
    "document.getElementById('stopped')?.textContent === 'The lesson list stopped working.'";
constexpr const char* kSaysLessonStopped =
    "document.getElementById('stopped')?.textContent === 'This lesson stopped working.'";

std::vector<pid_t> web_processes() { return testing_support::descendants_named(getpid(), "WebKitWebProces"); }

class LostProcess : public testing::Test {
 public:
  void SetUp() override {
    servers_ = testing_support::Servers::start();
    ASSERT_TRUE(servers_.catalogue && servers_.content);
    auto& s = *servers_.catalogue;
    lessons_ = json::array({lesson(s, 1, "one", "01%20welcome"), lesson(s, 2, "two", "02%20%E9%A2%9C%E8%89%B2")});
    s.set_default_answer(json_answer(lessons_));
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
    ASSERT_TRUE(wait_cards());
    // The main window's process, then the one kept warm for the next window (the player takes it).
    ASSERT_TRUE(pump_until([] { return web_processes().size() == 2; }, 20s)) << web_processes().size();
    main_process_ = web_processes().front();
    player_process_ = web_processes().back();
  }

  bool wait_cards() { return driver_->wait_for("main", fmt::format("{}.length === 2", kCards), 20s); }

  void click(int card) { testing_support::click_card(*driver_, card); }
  bool wait_player() { return testing_support::wait_player(*driver_); }

  json video_sources() {
    auto v = driver_->eval("hhhhh", R"JS(
      const video = document.querySelector('video');
      const source = video.querySelector('source');
      return { poster: video.getAttribute('poster'), src: source ? source.getAttribute('src') : video.currentSrc };
    )JS");
    return v ? *v : json(v.error().message);
  }

  json sources_of(int card) { return {{"poster", lessons_[card]["poster"]}, {"src", lessons_[card]["videoUrl"]}}; }

  // Kills `pid` as a crash or the system's out-of-memory killer would, and waits until it is gone.
  static void kill_process(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;
    ASSERT_TRUE(testing_support::all_gone({pid}));
  }

  // Waits for a web process that was not running before; gives it, or 0.
  static pid_t wait_new_process(const std::vector<pid_t>& before, std::chrono::milliseconds timeout = 20s) {
    pid_t found = 0;
    pump_until(
        [&] {
          for (pid_t pid : web_processes()) {
            if (std::ranges::find(before, pid) == before.end()) found = pid;
          }
          return found != 0;
        },
        timeout);
    return found;
  }

  // A call through the window's bridge works: the page can reach the host.
  void expect_bridge_works(std::string_view label) {
    auto greeted = driver_->eval(label, testing_support::with_calls("return await call('greet', { name: 'again' });"));
    ASSERT_TRUE(greeted) << greeted.error().message;
    EXPECT_TRUE(greeted->is_string() && greeted->get<std::string>().find("again") != std::string::npos) << *greeted;
  }

  testing_support::Servers servers_;
  std::unique_ptr<Driver> driver_;
  json lessons_;
  pid_t main_process_ = 0;
  pid_t player_process_ = 0;
};

// One window whose process is killed: what it shows before, and what shows that it is back.
struct Loss {
  const char* name;
  const char* label;
  void (*prepare)(LostProcess&);  // brings the window up
  pid_t LostProcess::*process;
  void (*back)(LostProcess&, std::size_t requests_before);  // the page is there again, and works
};

void PrintTo(const Loss& loss, std::ostream* out) { *out << loss.name; }

class EachWindow : public LostProcess, public testing::WithParamInterface<Loss> {
 public:
  static void nothing(LostProcess&) {}
  static void open_player(LostProcess& t) {
    t.click(0);
    ASSERT_TRUE(t.wait_player());
    ASSERT_TRUE(t.driver_->wait_for("hhhhh", "document.querySelector('video') !== null"));
    EXPECT_EQ(t.video_sources(), t.sources_of(0));
    EXPECT_EQ(web_processes().size(), 2u) << "the player took the process kept warm for it";
  }
  // The cards come again from a new catalogue request, and a card still opens the player.
  static void catalogue_back(LostProcess& t, std::size_t requests_before) {
    EXPECT_TRUE(pump_until([&] { return t.servers_.catalogue->catalogue_requests() > requests_before; }, 20s));
    ASSERT_TRUE(t.driver_->wait_mounted("main"));
    ASSERT_TRUE(t.wait_cards());
    t.click(1);
    ASSERT_TRUE(t.wait_player());
    ASSERT_TRUE(t.driver_->wait_for("hhhhh", "document.querySelector('video') !== null"));
    EXPECT_EQ(t.video_sources(), t.sources_of(1));
  }
  // The player shows its lesson again; once closed, the next card opens a new one.
  static void player_back(LostProcess& t, std::size_t) {
    ASSERT_TRUE(t.driver_->wait_mounted("hhhhh"));
    ASSERT_TRUE(t.driver_->wait_for("hhhhh", "document.querySelector('video') !== null"));
    EXPECT_EQ(t.video_sources(), t.sources_of(0));
    t.driver_->app().close_window("hhhhh");
    ASSERT_TRUE(pump_until([&] { return !t.driver_->app().has_window("hhhhh"); }, 10s));
    t.click(1);
    ASSERT_TRUE(t.wait_player());
    ASSERT_TRUE(t.driver_->wait_for("hhhhh", "document.querySelector('video') !== null"));
    EXPECT_EQ(t.video_sources(), t.sources_of(1));
  }
};

TEST_P(EachWindow, ShowsItsPageAgainInANewProcess) {
  const Loss& loss = GetParam();
  loss.prepare(*this);
  if (HasFatalFailure()) return;
  // Marks the document, to tell the page loaded again from the one that was there.
  ASSERT_TRUE(driver_->eval(loss.label, "window.__before = true;"));
  const std::size_t requests = servers_.catalogue->catalogue_requests();
  const std::vector<pid_t> before = web_processes();
  testing::internal::CaptureStderr();
  kill_process(this->*loss.process);
  const pid_t replacement = wait_new_process(before);
  EXPECT_NE(replacement, 0) << "no web process was started for the window";
  ASSERT_TRUE(driver_->wait_for(loss.label, "window.__before === undefined", 20s)) << "the page was not loaded again";
  loss.back(*this, requests);
  expect_bridge_works(loss.label);
  EXPECT_TRUE(driver_->app().has_window(loss.label));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(fmt::format("window `{}` lost the engine process showing its page (it crashed or was killed); "
                                  "loading the page again",
                                  loss.label)),
            std::string::npos)
      << said;
}

INSTANTIATE_TEST_SUITE_P(Windows, EachWindow,
                         testing::Values(Loss{"catalogue", "main", &EachWindow::nothing, &LostProcess::main_process_,
                                              &EachWindow::catalogue_back},
                                         Loss{"player", "hhhhh", &EachWindow::open_player,
                                              &LostProcess::player_process_, &EachWindow::player_back}),
                         [](const testing::TestParamInfo<Loss>& param) { return std::string(param.param.name); });

// Three losses within 30 seconds: the page is loaded again after the first two, not after the third; the
// window says that the lesson list stopped working, asks for nothing more, and closes when asked.
TEST_F(LostProcess, APageThatKeepsLosingItsProcessIsLeftToBeClosed) {
  testing::internal::CaptureStderr();
  pid_t current = main_process_;
  for (int loss = 1; loss <= 3; ++loss) {
    SCOPED_TRACE(fmt::format("loss {}", loss));
    const std::size_t requests = servers_.catalogue->catalogue_requests();
    const std::vector<pid_t> before = web_processes();
    kill_process(current);
    if (loss < 3) {
      current = wait_new_process(before);
      ASSERT_NE(current, 0);
      ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() > requests; }, 20s));
      ASSERT_TRUE(wait_cards());
    } else {
      // In its place the page saying so, in a process of its own; the catalogue is not asked for again.
      ASSERT_TRUE(driver_->wait_for("main", kSaysListStopped, 20s));
      pump_for(1s);
      EXPECT_EQ(servers_.catalogue->catalogue_requests(), requests);
    }
  }
  EXPECT_EQ(web_processes().size(), 2u) << "the process kept for the next window, and the given-up page's";
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("window `main` lost the engine process showing its page (it crashed or was killed), 3 times "
                      "within 30 s; its page is not loaded again, and the window can be closed"),
            std::string::npos)
      << said;
  ASSERT_TRUE(driver_->app().has_window("main"));
  driver_->app().close_window("main");
  EXPECT_TRUE(pump_until([&] { return !driver_->app().has_window("main"); }, 10s));
}

// A window that has given up its page shows, in its place, a page of the program's own that says what
// stopped working; its button, Enter or F5 starts the page again, with the whole budget of losses anew.
struct Restart {
  const char* name;
  const char* label;
  const char* says;
  guint key;  // 0: the button is clicked
};

void PrintTo(const Restart& restart, std::ostream* out) { *out << restart.name; }

class GivenUp : public LostProcess, public testing::WithParamInterface<Restart> {};

TEST_P(GivenUp, SaysWhatStoppedAndStartsItAgainWhenAsked) {
  const Restart& r = GetParam();
  const bool player = std::string_view(r.label) == "hhhhh";
  pid_t current = main_process_;
  if (player) {
    click(0);
    ASSERT_TRUE(wait_player());
    current = player_process_;
  }
  // Waits for the window's page to be up again in a new process, which it gives.
  const auto page_back = [&](const std::vector<pid_t>& before) {
    const pid_t next = wait_new_process(before);
    EXPECT_NE(next, 0);
    if (player) {
      EXPECT_TRUE(driver_->wait_for("hhhhh", "document.querySelector('video') !== null"));
    } else {
      EXPECT_TRUE(wait_cards());
    }
    return next;
  };
  testing::internal::CaptureStderr();
  for (int loss = 1; loss <= 3; ++loss) {
    SCOPED_TRACE(fmt::format("loss {}", loss));
    const std::vector<pid_t> before = web_processes();
    kill_process(current);
    if (loss < 3) current = page_back(before);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(driver_->wait_for(r.label, r.says, 20s));
  EXPECT_TRUE(driver_->wait_for(r.label, "document.activeElement === document.getElementById('again')"));
  driver_->snapshot(r.label, fmt::format("given-up-{}", r.name));
  const std::size_t requests = servers_.catalogue->catalogue_requests();
  std::vector<pid_t> before = web_processes();
  if (r.key) {
    testing_support::press(*driver_, r.label, r.key);
  } else {
    ASSERT_TRUE(driver_->eval(r.label, "document.getElementById('again').click();"));
  }
  ASSERT_TRUE(driver_->wait_mounted(r.label));
  if (player) {
    ASSERT_TRUE(driver_->wait_for("hhhhh", "document.querySelector('video') !== null"));
    EXPECT_EQ(video_sources(), sources_of(0));
  } else {
    EXPECT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() > requests; }, 20s));
    ASSERT_TRUE(wait_cards());
  }
  expect_bridge_works(r.label);
  // A new budget: the next loss loads the page again, where a fourth loss would have been given up.
  before = web_processes();
  for (pid_t pid : before) {
    if (pid != (player ? main_process_ : player_process_)) current = pid;
  }
  kill_process(current);
  page_back(before);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(fmt::format("window `{}` starts its page again, as asked", r.label)), std::string::npos) << said;
  EXPECT_EQ(said.find("its page is not loaded again", said.find("starts its page again")), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Windows, GivenUp,
                         testing::Values(Restart{"catalogue_by_enter", "main", kSaysListStopped, GDK_KEY_Return},
                                         Restart{"catalogue_by_button", "main", kSaysListStopped, 0},
                                         Restart{"player_by_f5", "hhhhh", kSaysLessonStopped, GDK_KEY_F5}),
                         [](const testing::TestParamInfo<Restart>& param) { return std::string(param.param.name); });

}  // namespace
