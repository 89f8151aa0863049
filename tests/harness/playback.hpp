// Playing the player window's video as the user would, for the tests that need it playing.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include "tests/harness/driver.hpp"

namespace testing_support {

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
