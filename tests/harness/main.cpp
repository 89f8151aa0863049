// The test programs that need a display share this main: one private X server for the whole run.
#include <gtest/gtest.h>

#include "tests/harness/xvfb.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing_support::Xvfb display;
  return RUN_ALL_TESTS();
}
