// The content network that serves the player library, as a learner behind a school or office network meets
// it: stalled (it accepts and never answers), crawling, refusing, or answering only after the player has
// stopped waiting. The catalogue shows without asking that network anything, and a lesson plays with the
// engine's own controls; a library that arrives late leaves the video alone.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/playback.hpp"
#include "tests/harness/servers.hpp"
#include "tests/harness/shaped_link.hpp"

namespace {

using testing_support::Driver;
using testing_support::LinkMode;
using testing_support::LinkShape;
using testing_support::ShapedLink;
using namespace std::chrono_literals;
using nlohmann::json;

struct Case {
  const char* name;
  LinkMode mode;
  LinkShape shape;
  // The library gets through, after the player's wait: the test waits for it. Otherwise it never comes
  // while the test runs.
  bool arrives_late;
  bool play_before_it_arrives;
};

const Case kCases[] = {
    {"Stalled", LinkMode::stall, {}, false, true},
    // 20 KB/s: the library's 690 KB would take more than half a minute.
    {"Crawling", LinkMode::relay, {.down_bytes_per_second = 20'000}, false, true},
    {"Refused", LinkMode::reset, {}, false, true},
    // 1.5 s each way: the connection's handshake and the first answer take six crossings, past the player's wait.
    {"LateWhilePaused", LinkMode::relay, {.delay = 1500ms}, true, false},
    {"LateWhilePlaying", LinkMode::relay, {.delay = 1500ms}, true, true},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ContentNetwork : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    servers_ = testing_support::Servers::start(/*with_content=*/false);
    ASSERT_TRUE(servers_.catalogue);
    auto& s = *servers_.catalogue;
    s.set_default_answer(testing_support::json_answer(json::array({testing_support::lesson(s, 1, "one")})));
    std::uint16_t target = 0;
    if (GetParam().mode == LinkMode::relay) {
      // The real library files behind the link, so that their integrity check passes when they arrive.
      sample::Options options;
      options.cert_file = testing_support::samples_dir() + "/server.pem";
      options.key_file = testing_support::samples_dir() + "/server-key.pem";
      options.static_dir = LUMAVO_VIDEOJS_DIST;
      auto content = sample::Server::start(options);
      ASSERT_TRUE(content) << content.error().message;
      content_ = std::move(*content);
      target = content_->port();
    }
    auto link = ShapedLink::start(testing_support::content_port(), GetParam().mode, target, GetParam().shape);
    ASSERT_TRUE(link) << link.error();
    link_ = std::move(*link);
  }

  json player_state() {
    auto state = driver_->eval("hhhhh", R"JS(
      const video = document.querySelector('video');
      return { library: typeof window.videojs, ownControls: video.controls, playerBar: document.querySelector('.vjs-control-bar') !== null,
               inPlace: video.parentElement === document.getElementById('app'), paused: video.paused,
               time: video.currentTime, ended: video.ended };
    )JS");
    EXPECT_TRUE(state) << state.error().message;
    return state ? *state : json();
  }

  testing_support::Servers servers_;
  std::unique_ptr<sample::Server> content_;
  std::unique_ptr<ShapedLink> link_;
  std::unique_ptr<Driver> driver_;
};

TEST_P(ContentNetwork, TheCatalogueShowsAndALessonPlays) {
  const Case& c = GetParam();
  driver_ = Driver::start();
  ASSERT_TRUE(driver_);
  // Generous bounds: they tell "shows" from "never shows"; how fast belongs to the benchmarks.
  ASSERT_TRUE(driver_->wait_mounted("main", 20s)) << "the page shell waits on the content network";
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length === 1", testing_support::kCardsJs), 20s));
  testing_support::pump_for(300ms);
  EXPECT_EQ(link_->connections(), 0u) << "the catalogue page asked the content network for something";

  testing_support::click_card(*driver_, 0);
  ASSERT_TRUE(testing_support::wait_player(*driver_));
  EXPECT_EQ(player_state()["ownControls"], true) << "the engine's controls, from the first moment";

  if (c.play_before_it_arrives) {
    // The sample lasts three seconds; at a tenth of its speed it plays past the player's wait and the
    // library's arrival.
    ASSERT_TRUE(driver_->eval("hhhhh", "document.querySelector('video').playbackRate = 0.1;"));
    testing_support::play_past_one_second(*driver_);
    if (HasFatalFailure()) return;
  }
  if (c.arrives_late) {
    ASSERT_TRUE(driver_->wait_for("hhhhh", "typeof window.videojs === 'function'", 60s)) << "the library never came";
    EXPECT_GT(link_->connections(), 0u);
    testing_support::pump_for(500ms);  // the library sets elements up on a timer of its own
  } else {
    testing_support::pump_for(6s);  // past the player's wait
  }

  json state = player_state();
  EXPECT_EQ(state["ownControls"], true);
  EXPECT_EQ(state["playerBar"], false) << "the library took over the video";
  EXPECT_EQ(state["inPlace"], true) << "the video was moved";
  EXPECT_EQ(state["library"], c.arrives_late ? "function" : "undefined");
  if (c.play_before_it_arrives) {
    EXPECT_EQ(state["paused"], false) << state.dump();
    auto time = driver_->eval("hhhhh", "return document.querySelector('video').currentTime;");
    ASSERT_TRUE(time && time->is_number());
    EXPECT_TRUE(driver_->wait_for(
        "hhhhh", fmt::format("document.querySelector('video').currentTime > {} + 0.1", time->get<double>()), 10s))
        << "the video stopped playing";
  } else {
    testing_support::play_past_one_second(*driver_);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentNetwork, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
