// A small program the launcher's tests start, built for every platform. What it does is the first argument:
//   args A B …       writes each further argument on a line of its own to standard output, and "to error" to
//                    standard error
//   variable NAME    writes the variable's value, or "(unset)"
//   folder           writes the working folder
//   copy             copies standard input to standard output
//   status N         exits with N
//   grandchild       starts a copy of itself that sleeps, holding our standard output, then sleeps as well
//   sleep            sleeps for a minute
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "shell/launch.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view what = argv[1];
  if (what == "args") {
    for (int i = 2; i < argc; ++i) std::cout << argv[i] << '\n';
    std::cerr << "to error\n";
  } else if (what == "variable" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    std::cout << (value ? value : "(unset)") << '\n';
  } else if (what == "folder") {
    const std::u8string folder = std::filesystem::current_path().u8string();
    std::cout << std::string(folder.begin(), folder.end()) << '\n';
  } else if (what == "copy") {
    std::cout << std::cin.rdbuf();
  } else if (what == "status" && argc == 3) {
    return std::atoi(argv[2]);
  } else if (what == "grandchild") {
    shell::Launch sleeper;
    sleeper.argv = {argv[0], "sleep"};
    sleeper.output = shell::Stream::inherit();
    auto child = shell::launch(sleeper);
    if (!child) return 3;
    std::cout << "started" << std::endl;
    child->release();
    std::this_thread::sleep_for(std::chrono::minutes(1));
  } else if (what == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
  } else {
    return 2;
  }
  return 0;
}
