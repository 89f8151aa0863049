// The test programs that need a display share this main: one private X server for the whole run, and none
// when the program only lists its tests (ctest does that before each run).
#include <optional>

#include <gtest/gtest.h>

#include "tests/harness/xvfb.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::optional<testing_support::Xvfb> display;
  if (!GTEST_FLAG_GET(list_tests)) display.emplace();
  return RUN_ALL_TESTS();
}
