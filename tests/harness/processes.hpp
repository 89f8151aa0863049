// Looking at processes a test's stand-in programs started: whether they are still there.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// Whether a process of that number is alive. A zombie has ended: it only waits for its parent. A process
// reaped between the open and the read fails the read (ESRCH); the stream turns that into an empty line,
// where reading through a buffer iterator would throw.
inline bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto state = stat.rfind(") ");
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z' && stat[state + 2] != 'X';
}

// The process numbers a stand-in wrote down, one a line.
inline std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// The live descendants of `root` whose command name is `name` (as /proc has it: cut at 15 characters; empty:
// any), in the order they started.
inline std::vector<pid_t> descendants_named(pid_t root, std::string_view name) {
  struct Entry {
    pid_t parent;
    std::string name;
    unsigned long long started;
  };
  std::map<pid_t, Entry> table;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string number = entry.path().filename().string();
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto open = stat.find('('), close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field, state;
    long parent = 0;
    rest >> state >> parent;
    for (int read = 5; read <= 22 && rest >> field; ++read) {
    }  // fields 5 to 22: the last one read is the start time
    if (state == "Z" || state == "X" || !rest) continue;
    table[std::stoi(number)] = {static_cast<pid_t>(parent), stat.substr(open + 1, close - open - 1),
                                std::stoull(field)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, entry] : table) {
    if (!name.empty() && entry.name != name) continue;
    for (pid_t up = entry.parent; up > 1 && table.contains(up); up = table[up].parent) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  std::ranges::sort(found, {}, [&](pid_t pid) { return table[pid].started; });
  return found;
}

// Every live descendant of `root`, in the order they started.
inline std::vector<pid_t> descendants(pid_t root) { return descendants_named(root, {}); }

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
