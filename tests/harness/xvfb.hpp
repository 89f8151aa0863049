// A private X server for one test program: started before the first test, stopped after the last.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "shell/launch.hpp"

namespace testing_support {

class Xvfb {
 public:
  Xvfb();  // starts Xvfb on a free display and points DISPLAY at it; aborts the test program if it cannot
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  pid_t pid() const { return static_cast<pid_t>(server_->native()); }

 private:
  std::optional<shell::Child> server_;
  std::string display_;
};

}  // namespace testing_support
