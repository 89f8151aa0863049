// Looking at processes a test's stand-in programs started: whether they are still there.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// Whether a process of that number is alive. A zombie has ended: it only waits for its parent.
inline bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto state = stat.rfind(") ");
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z' && stat[state + 2] != 'X';
}

// How many processes below this one (at any depth) have a command name starting with `name` (the kernel
// keeps the first 15 bytes of it).
inline std::size_t descendants_named(std::string_view name) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // pid, parent
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find(" ("), close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    if (!(rest >> state >> parent) || state == 'Z') continue;
    parent_of.emplace_back(static_cast<pid_t>(std::stol(pid)), static_cast<pid_t>(parent));
    names.push_back(stat.substr(open + 2, close - open - 2));
  }
  std::vector<pid_t> below{getpid()};
  std::size_t found = 0;
  for (std::size_t i = 0; i < below.size(); ++i) {
    for (std::size_t j = 0; j < parent_of.size(); ++j) {
      if (parent_of[j].second != below[i]) continue;
      below.push_back(parent_of[j].first);
      if (names[j].starts_with(name)) ++found;
    }
  }
  return found;
}

// The process numbers a stand-in wrote down, one a line.
inline std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// A killed process is gone once the kernel has finished it off: waits for that, up to a generous bound.
inline bool all_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::ranges::any_of(pids, running)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testing_support
