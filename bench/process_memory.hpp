// What a process holds, from /proc: shared by the soak and the window churn, so both count alike.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/core.h>

namespace bench {

struct Memory {
  long pss_kib = 0;
  long anonymous_kib = 0;
};

inline Memory memory_of(int pid) {
  Memory m;
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:")) m.pss_kib = std::strtol(line.c_str() + 4, nullptr, 10);
    if (line.starts_with("Anonymous:")) m.anonymous_kib = std::strtol(line.c_str() + 10, nullptr, 10);
  }
  return m;
}

// Hands this process's free heap pages back first, so what is counted next is what is held.
inline void return_free_pages() { ::malloc_trim(0); }

}  // namespace bench
