// The compositing policy in the real engine: every view, the warm one the player takes included, carries the
// policy the machine's graphics call for, and a lesson still plays, in fullscreen too.
#include <memory>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gpu_policy.hpp"
#include "shell/glib/gptr.hpp"
#include "shell/gtk/gpu_probe.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/playback.hpp"
#include "tests/harness/servers.hpp"

namespace {

using testing_support::Driver;
using testing_support::json_answer;
using testing_support::lesson;
using testing_support::play_past_one_second;
using testing_support::pump_until;
using namespace std::chrono_literals;
using nlohmann::json;

WebKitHardwareAccelerationPolicy policy_of(Driver& driver, const char* label) {
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(driver.native_window(label)));
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
}

// What this machine should get: off without OpenGL in hardware, else what a view made by anyone else has.
WebKitHardwareAccelerationPolicy expected_policy() {
  if (shell::choose_compositing(shell::gtk::probe_gpu()).policy == shell::CompositingPolicy::never) {
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }
  shell::glib::GPtr<WebKitSettings> plain = shell::glib::adopt(webkit_settings_new());
  return webkit_settings_get_hardware_acceleration_policy(plain.get());
}

bool advances_past(Driver& driver, double seconds) {
  auto now = driver.eval("hhhhh", "return document.querySelector('video').currentTime;");
  if (!now || !now->is_number()) return false;
  return driver.wait_for(
      "hhhhh", fmt::format("document.querySelector('video').currentTime > {}", now->get<double>() + seconds), 20s);
}

// Starts the program on a catalogue of one lesson, opens its player from the card, waits for the library's
// player and plays the lesson past its first second.
void start_playing(testing_support::Servers& servers, std::unique_ptr<Driver>& driver) {
  ASSERT_TRUE(servers.catalogue && servers.content);
  servers.catalogue->set_default_answer(
      json_answer(json::array({lesson(*servers.catalogue, 1, "one", "01%20welcome")})));
  driver = Driver::start();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(driver->wait_mounted("main"));
  ASSERT_TRUE(driver->wait_for("main", fmt::format("{}.length === 1", testing_support::kCardsJs)));
  testing_support::click_card(*driver, 0);
  ASSERT_TRUE(testing_support::wait_player(*driver));
  ASSERT_TRUE(driver->wait_for("hhhhh", "document.querySelector('.video-js .vjs-control-bar') !== null", 20s));
  play_past_one_second(*driver);
}

TEST(Compositing, EveryViewTakesTheMachinesPolicyAndALessonPlaysInFullscreen) {
  const auto decision = shell::choose_compositing(shell::gtk::probe_gpu());
  testing::Test::RecordProperty("compositing", decision.reason);
  const WebKitHardwareAccelerationPolicy expected = expected_policy();

  auto servers = testing_support::Servers::start();
  ASSERT_TRUE(servers.catalogue && servers.content);
  servers.catalogue->set_default_answer(
      json_answer(json::array({lesson(*servers.catalogue, 1, "one", "01%20welcome")})));
  const char* given = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  const std::optional<std::string> before = given ? std::optional<std::string>(given) : std::nullopt;
  auto driver = Driver::start();
  ASSERT_TRUE(driver);
  // Without OpenGL in hardware the engine's DMA-BUF renderer is off too (nothing composites); otherwise, or
  // when the environment said so first, the environment is as it was.
  const char* now = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (before || expected != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, before);
  } else {
    EXPECT_STREQ(now, "1") << decision.reason;
  }
  ASSERT_TRUE(driver->wait_mounted("main"));
  EXPECT_EQ(policy_of(*driver, "main"), expected) << decision.reason;
  ASSERT_TRUE(driver->wait_for("main", fmt::format("{}.length === 1", testing_support::kCardsJs)));
  // The player takes the view kept warm meanwhile (made half a second after the main page has loaded), which
  // is made apart from the windows' own.
  testing_support::pump_for(1500ms);
  ASSERT_TRUE(
      driver->eval("main", fmt::format("{}[0].querySelector('.description').click();", testing_support::kCardsJs)));
  ASSERT_TRUE(pump_until([&] { return driver->app().has_window("hhhhh"); }, 10s));
  ASSERT_TRUE(driver->wait_mounted("hhhhh"));
  EXPECT_EQ(policy_of(*driver, "hhhhh"), expected) << decision.reason;

  ASSERT_TRUE(driver->wait_for("hhhhh", "document.querySelector('.video-js .vjs-control-bar') !== null", 20s));
  play_past_one_second(*driver);

  // The player's own fullscreen, as its button asks for it (script run by the host counts as the gesture).
  auto full = driver->eval("hhhhh", "await document.getElementById('my-video').requestFullscreen(); return true;");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_TRUE(driver->wait_for("hhhhh", "document.fullscreenElement !== null", 10s));
  EXPECT_TRUE(advances_past(*driver, 1.0)) << "the video stopped in fullscreen";
  auto back = driver->eval("hhhhh", "await document.exitFullscreen(); return document.querySelector('video').paused;");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, false);
  EXPECT_TRUE(advances_past(*driver, 0.5)) << "the video stopped after fullscreen";
}

// Without the compositor, the control bar is out of the page once it has faded out while a lesson plays and
// the pointer rests, after the library's fade, and back at once when the user moves; with a GPU the page keeps
// the library's own look throughout.
TEST(Compositing, TheFadedOutControlBarLeavesThePageOnlyWithoutTheCompositor) {
  const bool without = expected_policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  auto servers = testing_support::Servers::start();
  std::unique_ptr<Driver> driver;
  ASSERT_NO_FATAL_FAILURE(start_playing(servers, driver));

  const std::string player = R"JS(
    const element = document.querySelector('.video-js');
    const player = element.player ?? window.videojs.getPlayer(element);
    const bar = () => getComputedStyle(element.querySelector('.vjs-control-bar')).display;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  )JS";
  // The pointer rests: the bar starts its fade with its contents still there.
  auto resting = driver->eval("hhhhh", player + "player.userActive(false); await frame(); return bar();");
  ASSERT_TRUE(resting) << resting.error().message;
  EXPECT_EQ(*resting, "flex") << "the fade-out was cut short";
  const std::string faded = without ? "none" : "flex";
  EXPECT_TRUE(driver->wait_for("hhhhh", fmt::format("(() => {{ {} return bar() === '{}'; }})()", player, faded), 10s))
      << "the faded-out bar's display should be " << faded;
  // The user moves: the bar and its contents are back.
  auto moved = driver->eval("hhhhh", player + "player.userActive(true); await frame(); return bar();");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, "flex");
  EXPECT_TRUE(driver->wait_for("hhhhh", "!document.querySelector('video').paused"));
}

// Without the compositor each new frame repaints the video element's whole box: there the element is the
// picture's own size, centred in the player's black box, so the bands above and below are not repainted
// with every frame; the player looks the same. With a GPU the element fills the player, as the library has it.
TEST(Compositing, WithoutTheCompositorTheVideoElementIsThePicturesSize) {
  const bool without = expected_policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  auto servers = testing_support::Servers::start();
  std::unique_ptr<Driver> driver;
  ASSERT_NO_FATAL_FAILURE(start_playing(servers, driver));

  const std::string boxes = R"JS(
    const video = document.querySelector('.video-js video.vjs-tech');
    const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
    return { video: box(video), player: box(video.closest('.video-js')), natural: [video.videoWidth, video.videoHeight] };
  )JS";
  auto measured = [&] {
    auto got = driver->eval("hhhhh", boxes);
    EXPECT_TRUE(got) << got.error().message;
    return got ? *got : json();
  };
  const auto check = [&](const json& got, const char* where) {
    ASSERT_TRUE(got.is_object()) << where;
    const auto video = got["video"].get<std::vector<double>>();
    const auto player = got["player"].get<std::vector<double>>();
    const double ratio = got["natural"][0].get<double>() / got["natural"][1].get<double>();
    ASSERT_GT(player[3], 0) << where;
    // The picture is wider than the player's box in every case here: it spans the width.
    ASSERT_GT(ratio, player[2] / player[3]) << where;
    EXPECT_NEAR(video[0], player[0], 1) << where;
    EXPECT_NEAR(video[2], player[2], 1) << where;
    if (without) {
      EXPECT_NEAR(video[3], player[2] / ratio, 1.5) << where << ": the element should be the picture's height";
      EXPECT_NEAR(video[1] - player[1], (player[3] - video[3]) / 2, 1.5) << where << ": the picture is centred";
    } else {
      EXPECT_NEAR(video[3], player[3], 1) << where << ": the element should fill the player";
    }
  };
  check(measured(), "in the window");
  auto full = driver->eval("hhhhh", "await document.getElementById('my-video').requestFullscreen(); return true;");
  ASSERT_TRUE(full) << full.error().message;
  ASSERT_TRUE(driver->wait_for("hhhhh", "document.fullscreenElement !== null", 10s));
  testing_support::pump_for(500ms);
  check(measured(), "in fullscreen");
  EXPECT_TRUE(advances_past(*driver, 0.5)) << "the video stopped";
}

}  // namespace
