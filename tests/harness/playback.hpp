// Opening the player window from a card and playing its video as the user would, for the tests that need it.
#pragma once

#include <chrono>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"

namespace testing_support {

// Clicks the description of the main window's card number `card`, as the user would.
inline void click_card(Driver& driver, int card) {
  ASSERT_TRUE(driver.eval("main", fmt::format("{}[{}].querySelector('.description').click();", kCardsJs, card)));
}

// Whether the player window opens and its page has mounted.
inline bool wait_player(Driver& driver) {
  using namespace std::chrono_literals;
  return pump_until([&] { return driver.app().has_window("hhhhh"); }, 10s) && driver.wait_mounted("hhhhh");
}

// Starts the player window's video and sees it play past its first second. Script run by the host counts as
// the user's gesture. The library may still be loading the source when its control bar shows, which aborts a
// play() begun meanwhile: wait for data, and start again if aborted.
inline void play_past_one_second(Driver& driver) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(driver.wait_for("hhhhh", "document.querySelector('video').readyState >= 2", 20s));
  auto played = driver.eval("hhhhh", R"JS(
    for (let attempt = 0; ; attempt++) {
      try {
        await document.querySelector('video').play();
        return true;
      } catch (e) {
        if (e.name !== 'AbortError' || attempt === 5) throw e;
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    }
  )JS",
                            20s);
  ASSERT_TRUE(played) << played.error().message;
  EXPECT_TRUE(driver.wait_for("hhhhh", "document.querySelector('video').currentTime > 1", 20s));
}

}  // namespace testing_support
