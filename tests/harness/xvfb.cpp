#include "tests/harness/xvfb.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

Xvfb::Xvfb() {
  // -displayfd 1: the server picks a free display number and writes it to its standard output, our pipe, once
  // it accepts clients. setpriv has it go with the test program, even when the test program crashes.
  shell::Launch what;
  what.argv = {"setpriv", "--pdeathsig", "TERM",         "--",        "Xvfb", "-displayfd", "1",
               "-screen", "0",           "1280x1024x24", "-nolisten", "tcp",  "-noreset"};
  what.output = shell::Stream::pipe();
  auto started = shell::launch(what);
  if (!started) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", started.error().message.c_str());
    std::abort();
  }
  server_.emplace(std::move(*started));
  // The pipe stays open while the server runs: it may write to it again.
  std::string number;
  std::array<char, 1> c{};
  while (server_->output().read_some(c).value_or(0) == 1 && c[0] != '\n') number += c[0];
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not report a display\n");
    std::abort();
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  // Keep the tests off any session bus or accessibility bus of the machine.
  setenv("NO_AT_BRIDGE", "1", 1);
}

Xvfb::~Xvfb() {
  server_->terminate();
  (void)server_->wait();
}

}  // namespace testing_support
