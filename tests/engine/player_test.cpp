// The player window in the real engine: opened from a card, video.js from the (local) content network,
// the MP4 from the catalogue server actually playing.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/playback.hpp"
#include "tests/harness/servers.hpp"

namespace {

using testing_support::Driver;
using testing_support::json_answer;
using testing_support::lesson;
using testing_support::play_past_one_second;
using testing_support::pump_for;
using testing_support::pump_until;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kCards = testing_support::kCardsJs;

// The servers must exist before the driver, because the main page asks for its lessons as soon as
// it loads. Members are destroyed in reverse order, so the driver and its windows go before the
// servers they read from.
class Player : public testing::Test {
 protected:
  void SetUp() override {
    servers_ = testing_support::Servers::start();
    ASSERT_TRUE(servers_.catalogue && servers_.content);
    auto& s = *servers_.catalogue;
    json first = lesson(s, 1, "one", "01%20welcome");
    json second = lesson(s, 2, "two", "02%20%E9%A2%9C%E8%89%B2");
    // Addresses holding characters that percent-encoding must carry through unchanged.
    json odd = lesson(s, 3, "odd");
    // The player's addresses travel in a query, as in /about?poster=...&videoUrl=..., so an
    // unescaped & would end the poster after a=1 and an unescaped # would cut off everything
    // behind it. The existing %20 and %25 must not be decoded or encoded a second time, and + must
    // not turn into a space.
    odd["poster"] = s.origin() + "/media/01%20welcome.jpg?a=1&b=2+3#frag %25 中文";
    odd["videoUrl"] = s.origin() + "/media/01%20welcome.mp4?x=&y=%3F+# ?";
    // Set before the driver starts, so that the page's first request already gets these three
    // lessons.
    s.set_default_answer(json_answer(json::array({first, second, odd})));
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
    // Tests click cards by index right after SetUp, so all three have to be on the page by then.
    ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length === 3", kCards)));
    lessons_ = json::array({first, second, odd});
  }

  // Cards count from zero in the order of the answer, so card 2 is lessons_[2], the one with the
  // odd addresses.
  void click(int card) { testing_support::click_card(*driver_, card); }
  bool wait_player() { return testing_support::wait_player(*driver_); }

  // Reads the attributes as written rather than the resolved properties, so a changed escape shows
  // up in the comparison. Where the video has no source child, the address comes from currentSrc
  // instead. A failed evaluation is recorded and gives a null json; ASSERT cannot be used here
  // because it needs a void function.
  json video_sources() {
    auto v = driver_->eval("hhhhh", R"JS(
      const video = document.querySelector('video');
      return { poster: video.getAttribute('poster'), src: video.querySelector('source') ? video.querySelector('source').getAttribute('src') : video.currentSrc };
    )JS");
    EXPECT_TRUE(v) << v.error().message;
    return v ? *v : json();
  }

  void close_player() {
    driver_->app().close_window("hhhhh");
    // Waits until the label is free again, since a click made while the old window is still listed
    // would count as a click with a player open. A failed ASSERT here leaves this helper, not the
    // test that called it.
    ASSERT_TRUE(pump_until([&] { return !driver_->app().has_window("hhhhh"); }, 10s));
  }

  testing_support::Servers servers_;
  std::unique_ptr<Driver> driver_;
  json lessons_;
};

TEST_F(Player, ACardOpensTheCentredPlayerWindow) {
  click(0);
  ASSERT_TRUE(wait_player());
  auto* window = GTK_WINDOW(driver_->native_window("hhhhh"));
  ASSERT_TRUE(window);
  EXPECT_STREQ(gtk_window_get_title(window), "视频播放");
  // A GTK window has no GDK window to ask for an origin until it is realized, and its place on the
  // screen counts once it is mapped.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 5s));
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
  // With an 800 x 600 window this gives x = 240 and y = 212.
  EXPECT_EQ(x, (1280 - 800) / 2);  // the test's X screen is 1280 x 1024
  EXPECT_EQ(y, (1024 - 600) / 2);
  EXPECT_EQ(video_sources(), json({{"poster", lessons_[0]["poster"]}, {"src", lessons_[0]["videoUrl"]}}));
}

TEST_F(Player, TheVideoElementBecomesAPlayerAndPlays) {
  click(0);
  ASSERT_TRUE(wait_player());
  // video.js came from the content network, passed its integrity check and set the element up.
  ASSERT_TRUE(driver_->wait_for("hhhhh", "document.querySelector('.video-js .vjs-control-bar') !== null", 20s));
  // Once video.js has set up, the id my-video belongs to its wrapper element and the video inside
  // has another id. The script therefore finds one by id and the other by tag, and accepts
  // data-setup and the controls from either.
  auto element = driver_->eval("hhhhh", R"JS(
    const video = document.querySelector('video');
    const player = document.getElementById('my-video');
    return { classes: player.className.includes('video-js'), setup: player.getAttribute('data-setup') ?? video.getAttribute('data-setup'),
             controls: video.hasAttribute('controls') || player.querySelector('.vjs-control-bar') !== null,
             preload: video.getAttribute('preload'), autoplay: video.autoplay, muted: video.muted, loop: video.loop,
             type: video.querySelector('source') ? video.querySelector('source').getAttribute('type') : 'video/mp4',
             paused: video.paused, canPlay: video.canPlayType('video/mp4') };
  )JS");
  ASSERT_TRUE(element) << element.error().message;
  EXPECT_EQ((*element)["classes"], true);
  EXPECT_EQ((*element)["setup"], "{}");
  EXPECT_EQ((*element)["controls"], true);
  EXPECT_EQ((*element)["preload"], "auto");
  EXPECT_EQ((*element)["autoplay"], false);
  EXPECT_EQ((*element)["muted"], false);
  EXPECT_EQ((*element)["loop"], false);
  EXPECT_EQ((*element)["type"], "video/mp4");
  EXPECT_EQ((*element)["paused"], true);  // nothing plays until the user starts it
  // canPlayType answers with an empty string when the type cannot be played.
  EXPECT_NE((*element)["canPlay"], "");   // the MP4 codecs are installed

  // Comes after the checks above because playback would change paused.
  play_past_one_second(*driver_);
  ASSERT_TRUE(driver_->eval("hhhhh", "document.querySelector('video').pause();"));
  EXPECT_TRUE(driver_->snapshot("hhhhh", "player"));
  EXPECT_TRUE(driver_->snapshot("main", "catalogue"));
}

TEST_F(Player, AddressesWithReservedCharactersArriveUnchanged) {
  click(2);
  ASSERT_TRUE(wait_player());
  EXPECT_EQ(video_sources(), json({{"poster", lessons_[2]["poster"]}, {"src", lessons_[2]["videoUrl"]}}));
}

TEST_F(Player, OnePlayerAtATime) {
  click(0);
  ASSERT_TRUE(wait_player());
  click(1);
  // Nothing signals that a click was ignored, so the test gives a second window or a changed page
  // time to appear before it looks.
  pump_for(800ms);
  // The list is in label order, not opening order: main was opened first but comes last.
  EXPECT_EQ(driver_->app().window_labels(), (std::vector<std::string>{"hhhhh", "main"}));
  EXPECT_EQ(video_sources(), json({{"poster", lessons_[0]["poster"]}, {"src", lessons_[0]["videoUrl"]}}));

  close_player();
  click(1);
  ASSERT_TRUE(wait_player());
  EXPECT_EQ(video_sources(), json({{"poster", lessons_[1]["poster"]}, {"src", lessons_[1]["videoUrl"]}}));
}

TEST_F(Player, EachMessageIsLoggedOnce) {
  click(0);
  ASSERT_TRUE(wait_player());
  // The recorder has to be in place before the first message is emitted, or that message would be
  // missed.
  ASSERT_TRUE(driver_->eval("hhhhh", testing_support::kRecordConsoleJs));
  // One payload is itself JSON text: it must arrive as the same string, not parsed into an object.
  const std::string payloads[] = {R"({"poster":"a.jpg","video_url":"a.mp4"})", "plain text"};
  for (const auto& payload : payloads) ASSERT_TRUE(driver_->app().emit("hhhhh", "message", payload));
  // Were this delivered to the player as well, the count below would be 3 instead of 2.
  ASSERT_TRUE(driver_->app().emit("main", "message", "not for the player"));
  ASSERT_TRUE(driver_->wait_for("hhhhh", "window.__console.length >= 2"));
  // The wait above ends at two entries; this pause lets a duplicate or stray third one arrive
  // before the exact count.
  pump_for(300ms);
  auto entries = driver_->eval("hhhhh", "return window.__console;");
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ((*entries)[i].size(), 1u);
    const json& record = (*entries)[i][0];
    EXPECT_EQ(record["event"], "message");
    EXPECT_EQ(record["windowLabel"], "hhhhh");
    EXPECT_EQ(record["payload"], payloads[i]);
    EXPECT_TRUE(record["id"].is_number());
  }
}

TEST_F(Player, ClosingTheMainWindowFirstLeavesThePlayerRunning) {
  click(0);
  ASSERT_TRUE(wait_player());
  // The player must outlive the window it was opened from, and its page must still answer
  // evaluations.
  driver_->app().close_window("main");
  ASSERT_TRUE(pump_until([&] { return !driver_->app().has_window("main"); }, 10s));
  EXPECT_TRUE(driver_->app().has_window("hhhhh"));
  auto still = driver_->eval("hhhhh", "return document.querySelector('video') !== null;");
  EXPECT_EQ(still.value_or(json()), true);
}

// When the player library cannot be had, the element stays a plain video with the engine's own controls and
// still plays: the content network does not answer at all, or answers without the CORS header that the page
// needs to check the library's integrity.
enum class ContentNetwork { unreachable, without_cors };

class PlayerWithoutTheLibrary : public testing::TestWithParam<ContentNetwork> {
 protected:
  void SetUp() override {
    // Without the content server the library's address has nothing behind it, which is the
    // unreachable case. The other case starts its own server below.
    servers_ = testing_support::Servers::start(/*with_content=*/false);
    ASSERT_TRUE(servers_.catalogue);
    if (GetParam() == ContentNetwork::without_cors) {
      sample::Options options;
      options.cert_file = testing_support::samples_dir() + "/server.pem";
      options.key_file = testing_support::samples_dir() + "/server-key.pem";
      options.static_dir = LUMAVO_VIDEOJS_DIST;
      options.port = LUMAVO_TEST_CONTENT_PORT;
      options.allowed_origin.clear();  // allows no origin: no Access-Control-Allow-Origin in any answer
      auto content = sample::Server::start(options);
      ASSERT_TRUE(content) << content.error().message;
      // Kept in the fixture because the server has to go on answering after SetUp returns.
      content_ = std::move(*content);
    }
    auto& s = *servers_.catalogue;
    s.set_default_answer(json_answer(json::array({lesson(s, 1, "one", "01%20welcome")})));
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
    ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length === 1", kCards)));
  }

  testing_support::Servers servers_;
  std::unique_ptr<sample::Server> content_;
  std::unique_ptr<Driver> driver_;
};

TEST_P(PlayerWithoutTheLibrary, TheVideoKeepsItsOwnControlsAndPlays) {
  ASSERT_TRUE(driver_->eval("main", fmt::format("{}[0].querySelector('.description').click();", kCards)));
  ASSERT_TRUE(pump_until([&] { return driver_->app().has_window("hhhhh"); }, 10s));
  ASSERT_TRUE(driver_->wait_mounted("hhhhh"));

  // The premise: the library's address gives the page nothing it may use. Unreachable, a request fails even
  // without CORS; without the header, only a request that needs none gets through.
  auto reached = driver_->eval("hhhhh", R"JS(
    const url = document.querySelector('script[integrity]').src;
    const outcome = (promise) => promise.then(() => 'answered', () => 'failed');
    return { plain: await outcome(fetch(url, { mode: 'no-cors' })), cors: await outcome(fetch(url, { mode: 'cors' })) };
  )JS");
  ASSERT_TRUE(reached) << reached.error().message;
  EXPECT_EQ((*reached)["cors"], "failed");
  // A no-cors fetch resolves with an opaque response whenever the server answers, header or not,
  // and rejects when there is no connection. This tells the two cases apart, while the cors fetch
  // fails in both.
  EXPECT_EQ((*reached)["plain"], GetParam() == ContentNetwork::unreachable ? "failed" : "answered");

  play_past_one_second(*driver_);
  auto element = driver_->eval("hhhhh", R"JS(
    const video = document.querySelector('video');
    return { library: typeof window.videojs, id: video.id, controls: video.controls, playerBar: document.querySelector('.vjs-control-bar') !== null };
  )JS");
  ASSERT_TRUE(element) << element.error().message;
  // The id is still on the video itself because no wrapper was built to take it over.
  EXPECT_EQ(*element, json({{"library", "undefined"}, {"id", "my-video"}, {"controls", true}, {"playerBar", false}}));
}

INSTANTIATE_TEST_SUITE_P(ContentNetworks, PlayerWithoutTheLibrary,
                         testing::Values(ContentNetwork::unreachable, ContentNetwork::without_cors),
                         [](const testing::TestParamInfo<ContentNetwork>& param) {
                           // GoogleTest appends this to the test's name, so it has to be unique
                           // within the suite and made of letters, digits or underscores.
                           return param.param == ContentNetwork::unreachable ? std::string("Unreachable")
                                                                             : std::string("WithoutCors");
                         });

}  // namespace
