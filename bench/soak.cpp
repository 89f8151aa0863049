// Soak: the real engine with the product's asset table and dispatcher, driven through the same work twice
// (greet calls from the main page, player windows opened from a card and closed, catalogue refreshes), with
// the memory of the whole process tree and our open descriptors taken before, after the first round and after
// the second. Memory that the first round left and the second did not add to is the engine warming its
// caches; memory that each round adds is a leak.
//
//   lumavo-bench-soak [--rounds N] [--greets N] [--players N] [--refreshes N]
//
// Exits 1 if the last round grew the tree's PSS by more than 2 % beyond what the bare engine keeps for the
// windows it showed (measured in the same run by the window-churn program), or left more descriptors open
// than it found.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "bench/inproc_support.hpp"
#include "bench/process_memory.hpp"
#include "shell/launch.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/xvfb.hpp"

namespace {

using testing_support::Driver;
using testing_support::pump_until;
using namespace std::chrono_literals;

std::vector<int> process_ids() {
  std::vector<int> ids;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const long id = std::strtol(entry->d_name, &end, 10);
      if (*end == '\0' && id > 0) ids.push_back(static_cast<int>(id));
    }
    ::closedir(dir);
  }
  return ids;
}

int parent_of(int pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  std::getline(in, stat);              // a process that ends meanwhile fails the read: an empty line, not an exception
  const auto close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return -1;
  int parent = -1;
  std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent);
  return parent;
}

// This process and everything it started (web, network and sandbox helper processes), less `outside`.
std::vector<int> tree(const std::set<int>& outside) {
  std::multimap<int, int> children;
  for (const int pid : process_ids()) children.emplace(parent_of(pid), pid);
  std::vector<int> found{::getpid()};
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto [first, last] = children.equal_range(found[i]);
    for (auto it = first; it != last; ++it) {
      if (!outside.contains(it->second)) found.push_back(it->second);
    }
  }
  return found;
}

// Which part of the tree a process is, by its name: growth in one kind tells where to look.
enum Kind { kUi, kWeb, kNetwork, kOther, kKinds };
constexpr const char* kKindNames[kKinds] = {"ui", "web", "network", "other"};

Kind kind_of(int pid) {
  if (pid == ::getpid()) return kUi;
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(in, name);
  if (name.starts_with("WebKitWebProces")) return kWeb;
  if (name.starts_with("WebKitNetworkPr")) return kNetwork;
  return kOther;
}

int open_descriptors(int pid) {
  int count = 0;
  if (DIR* dir = ::opendir(fmt::format("/proc/{}/fd", pid).c_str())) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count - (pid == ::getpid() ? 1 : 0);  // the listing's own descriptor
}

constexpr int kReadings = 6;
constexpr auto kBetweenReadings = 3s;

struct Sample {
  long pss_kib = 0;
  // Memory no other process shares: unlike PSS, it does not move when other programs map the same
  // libraries, so growth here is the tree's own.
  long anonymous_kib = 0;
  long anonymous_by_kind_kib[kKinds] = {};
  int processes = 0;
  int descriptors = 0;       // ours
  int tree_descriptors = 0;  // every process of the tree
};

Sample reading(const std::set<int>& outside) {
  bench::return_free_pages();
  Sample s;
  for (const int pid : tree(outside)) {
    const bench::Memory m = bench::memory_of(pid);
    s.pss_kib += m.pss_kib;
    s.anonymous_kib += m.anonymous_kib;
    s.anonymous_by_kind_kib[kind_of(pid)] += m.anonymous_kib;
    ++s.processes;
    s.tree_descriptors += open_descriptors(pid);
  }
  s.descriptors = open_descriptors(::getpid());
  return s;
}

// The web process's script heap keeps garbage until its collector runs, which it does on its own time when
// the page is idle: the same held memory reads up to 17 MiB apart from one moment to the next. The lowest of
// several readings over an idle spell is what is held.
Sample sample(const std::set<int>& outside) {
  testing_support::pump_for(3s);  // work the engine put off (closing processes) happens first
  Sample lowest = reading(outside);
  for (int i = 1; i < kReadings; ++i) {
    testing_support::pump_for(kBetweenReadings);
    const Sample next = reading(outside);
    if (next.pss_kib < lowest.pss_kib) lowest = next;
  }
  return lowest;
}

void print(const std::string& when, const Sample& s, const Sample* base) {
  std::string growth;
  if (base) growth = fmt::format(" ({:+.1f} %)", 100.0 * double(s.pss_kib - base->pss_kib) / double(base->pss_kib));
  fmt::print("{:<24} PSS {:8.1f} MiB{:<11} anonymous {:6.1f} MiB, {} processes, descriptors {} (tree {})\n", when,
             static_cast<double>(s.pss_kib) / 1024.0, growth, static_cast<double>(s.anonymous_kib) / 1024.0,
             s.processes, s.descriptors, s.tree_descriptors);
  std::string kinds;
  for (int k = 0; k < kKinds; ++k) {
    kinds += fmt::format("{}{} {:.1f}", k ? ", " : "", kKindNames[k],
                         static_cast<double>(s.anonymous_by_kind_kib[k]) / 1024.0);
  }
  fmt::print("{:<24} anonymous by process kind (MiB): {}\n", "", kinds);
  std::fflush(stdout);
}

bool greets(Driver& driver, const std::string& module, int n) {
  // A thousand calls per script: half one after another, half made together (the bridge batches those).
  constexpr int kPerScript = 1000;
  for (int done = 0; done < n; done += kPerScript) {
    const int half = std::min(kPerScript, n - done) / 2;
    auto answered = driver.eval("main",
                                module + fmt::format(R"JS(
      const one = () => bridge.invoke("greet", {{ name: "soak" }});
      let right = 0;
      for (let i = 0; i < {0}; i++) right += typeof (await one()) === "string";
      for (let i = 0; i < {0}; i += 100) {{
        const all = await Promise.all(Array.from({{ length: Math.min(100, {0} - i) }}, one));
        right += all.filter((a) => typeof a === "string").length;
      }}
      return right;
    )JS",
                                                     half),
                                120s);
    if (!answered || *answered != 2 * half) {
      std::fprintf(stderr, "greet: %s\n", answered ? answered->dump().c_str() : answered.error().message.c_str());
      return false;
    }
  }
  return true;
}

bool players(Driver& driver, int n) {
  for (int i = 0; i < n; ++i) {
    const auto clicked = driver.eval("main", fmt::format("{}[{}].querySelector('.description').click(); return true;",
                                                         testing_support::kCardsJs, i % 3));
    if (!clicked || !pump_until([&] { return driver.app().has_window("hhhhh"); }, 20s) ||
        !driver.wait_mounted("hhhhh", 30s)) {
      std::fprintf(stderr, "player %d did not open\n", i);
      return false;
    }
    driver.app().close_window("hhhhh");
    if (!pump_until([&] { return !driver.app().has_window("hhhhh"); }, 20s)) {
      std::fprintf(stderr, "player %d did not close\n", i);
      return false;
    }
  }
  return true;
}

bool refreshes(Driver& driver, int n) {
  constexpr const char* kLoaded =
      "performance.getEntriesByType('resource').some((e) => e.name.endsWith('/getAllLessons'))";
  for (int i = 0; i < n; ++i) {
    if (!driver.eval("main", "performance.clearResourceTimings(); return true;") ||
        !driver.app().emit("main", "refreshdata", "重新刷新数据") || !driver.wait_for("main", kLoaded, 30s)) {
      std::fprintf(stderr, "refresh %d did not load the catalogue\n", i);
      return false;
    }
  }
  return true;
}

// What the bare engine's UI process keeps for each window it shows and destroys: the window-churn program,
// run for as many windows as a round opens players, two rounds, its second round's figure. Part of every
// player window's growth is this, and nothing of ours can give it back.
std::expected<double, std::string> engine_kib_per_window(int windows) {
  shell::Launch what;
  what.argv = {LUMAVO_WINDOW_CHURN_EXE, "--windows", std::to_string(std::max(windows, 1)), "--rounds", "2"};
  what.output = shell::Stream::pipe();
  what.own_group = true;
  auto child = shell::launch(what);
  if (!child) return std::unexpected(child.error().message);
  auto text = child->output().read_to_end();
  auto status = child->wait();
  if (!text) return std::unexpected(text.error().message);
  if (!status) return std::unexpected(status.error().message);
  if (*status != 0) return std::unexpected(fmt::format("{} ended with status {}", what.argv[0], *status));
  fmt::print("{}", *text);
  constexpr std::string_view kLine = "per window in the last round: ";
  const auto at = text->rfind(kLine);
  if (at == std::string::npos) return std::unexpected("no per-window figure in its output");
  return std::strtod(text->c_str() + at + kLine.size(), nullptr);
}

int number_after(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "%s needs a number\n", argv[i]);
    std::exit(2);
  }
  return std::atoi(argv[++i]);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2, n_greets = 100000, n_players = 500, n_refreshes = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds") rounds = number_after(i, argc, argv);
    else if (arg == "--greets") n_greets = number_after(i, argc, argv);
    else if (arg == "--players") n_players = number_after(i, argc, argv);
    else if (arg == "--refreshes") n_refreshes = number_after(i, argc, argv);
    else {
      std::fprintf(stderr, "usage: lumavo-bench-soak [--rounds N] [--greets N] [--players N] [--refreshes N]\n");
      return 2;
    }
  }
  if (rounds < 2) rounds = 2;

  testing_support::Xvfb display;
  bench::ServerProcess server;
  if (!server.start(testing_support::samples_dir())) return 1;
  auto module = bench::bridge_module_js();
  if (!module) {
    std::fprintf(stderr, "%s\n", module.error().message.c_str());
    return 1;
  }
  // The X server and the catalogue server stand in for the desktop and the network: not ours to measure.
  const std::set<int> outside{static_cast<int>(display.pid()), static_cast<int>(server.process->native())};

  auto driver = Driver::start();
  if (!driver || !driver->wait_mounted("main", 30s) ||
      !driver->wait_for("main", fmt::format("{}.length > 0", testing_support::kCardsJs), 30s)) {
    std::fprintf(stderr, "the main page showed no cards\n");
    return 1;
  }
  fmt::print("soak: {} greet calls, {} player windows, {} catalogue refreshes per round, {} rounds\n", n_greets,
             n_players, n_refreshes, rounds);
  const Sample before = sample(outside);
  print("before", before, nullptr);
  std::vector<Sample> after;
  for (int round = 1; round <= rounds; ++round) {
    const Sample start = after.empty() ? before : after.back();
    if (!greets(*driver, *module, n_greets)) return 1;
    print(fmt::format("round {}: greets", round), sample(outside), &start);
    if (!players(*driver, n_players)) return 1;
    print(fmt::format("round {}: players", round), sample(outside), &start);
    if (!refreshes(*driver, n_refreshes)) return 1;
    after.push_back(sample(outside));
    print(fmt::format("after round {}", round), after.back(), &start);
  }

  const Sample& previous = after[after.size() - 2];
  const Sample& last = after.back();
  driver.reset();  // the engine's share is measured with ours gone, so the two do not share the machine
  const auto per_window = engine_kib_per_window(n_players);
  if (!per_window) {
    std::fprintf(stderr, "cannot measure what the bare engine keeps per window: %s\n", per_window.error().c_str());
    return 1;
  }
  // A round that came out negative (the engine gave back more than it kept) excuses nothing.
  const double engine_share_kib = std::max(0.0, *per_window) * n_players;
  const double grown_kib = double(last.pss_kib - previous.pss_kib);
  auto percent = [&](double kib) { return 100.0 * kib / double(previous.pss_kib); };
  const double growth = percent(grown_kib);
  const double beyond = percent(grown_kib - engine_share_kib);
  const bool pss_ok = beyond <= 2.0;
  const bool fds_ok = last.descriptors <= previous.descriptors;
  fmt::print(
      "soak: last round {:+.1f} % PSS; the bare engine keeps {:.1f} KiB per window it shows (same run), {:.1f} MiB "
      "for the round's {} player windows; beyond that {:+.1f} % (limit +2 %), descriptors {} → {}: {}\n",
      growth, *per_window, engine_share_kib / 1024.0, n_players, beyond, previous.descriptors, last.descriptors,
      pss_ok && fds_ok ? "pass" : "FAIL");
  return pss_ok && fds_ok ? 0 : 1;
}
