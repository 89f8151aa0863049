// In-process figures of Lumavo, built from the same libraries as the executable with the product's asset
// table and command dispatcher, against the sample catalogue server on 127.0.0.1:843:
//
//   lumavo-bench-inproc roundtrip N      greet from the main page, N one after another and N at once
//   lumavo-bench-inproc catalogue N...   answer → grid updated, and the page's web process memory, for
//                                        catalogues of each size, alternately, each in a new application
//   lumavo-bench-inproc player N...      with catalogues of each size shown: click on a card → the
//                                        player's video request, and the page's web process memory
//
// Times in the page are taken with performance.now(), across processes with the host's monotonic clock
// and the catalogue server's request log. Prints one JSON line per figure.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <fmt/core.h>
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "bench/inproc_support.hpp"
#include "bench/roundtrip.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/processes.hpp"
#include "tools/sample_server/server.hpp"

namespace {

using nlohmann::json;
using testing_support::Driver;
using namespace std::chrono_literals;
using bench::bridge_module_js;
using bench::ServerProcess;

std::string roundtrip_script(int n, const std::string& module) {
  return module + R"JS(
    const one = () => bridge.invoke("greet", { name: "bench" });
    const answered = (answer) => typeof answer === "string";
  )JS" + bench::roundtrip_loop(n);
}

// Arms an observer on the lesson grid that settles once it shows the catalogue whose first lesson is
// `first_id` (only the cards near the view are in the page) and a frame has been drawn.
std::string arm_script(std::size_t first_id) {
  return fmt::format(R"JS(
    performance.setResourceTimingBufferSize(100000);
    performance.clearResourceTimings();
    const grid = document.querySelector('.layui-container > .grid-container');
    const shown = () => grid.firstElementChild?.querySelector('.description')?.textContent.startsWith('Lesson {0} ');
    window.__benchDone = new Promise((resolve) => {{
      const settle = () => {{
        const dom = performance.now();
        requestAnimationFrame(() => setTimeout(() => {{
          const painted = performance.now();
          const answers = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/getAllLessons'));
          const answer = answers.length ? answers[answers.length - 1].responseEnd : NaN;
          resolve({{ answer, dom, painted, cards: grid.children.length, height: document.documentElement.scrollHeight }});
        }}, 0));
      }};
      const observer = new MutationObserver(() => {{
        if (!shown()) return;
        observer.disconnect();
        settle();
      }});
      observer.observe(grid, {{ childList: true }});
    }});
    return true;
  )JS",
                     first_id);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// PSS in MiB of the main window's web process: the first of this process's web processes to start (while
// the main window is alone, a later one waits for the next window).
double web_process_pss_mib() {
  const auto web = testing_support::descendants_named(getpid(), "WebKitWebProces");
  if (web.empty()) return 0.0;
  std::istringstream in(read_text(fmt::format("/proc/{}/smaps_rollup", web.front())));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Pss:")) return static_cast<double>(std::stoll(line.substr(4))) / 1024.0;
  }
  return 0.0;
}

json lessons(std::size_t n, std::size_t first_id, const json& samples) {
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    json lesson = samples[i % samples.size()];
    lesson["id"] = first_id + i;
    lesson["description"] = fmt::format("Lesson {} — {}", first_id + i, lesson["description"].get<std::string>());
    list.push_back(std::move(lesson));
  }
  return list;
}

void emit(const json& record) {
  std::printf("%s\n", record.dump().c_str());
  std::fflush(stdout);
}

// A new application showing the main page, which has asked for the catalogue once.
std::unique_ptr<Driver> start_main(const sample::Server& server) {
  const std::size_t before = server.catalogue_requests();
  auto driver = Driver::start();
  if (!driver || !driver->wait_mounted("main", 30s)) {
    std::fprintf(stderr, "the main page did not mount\n");
    return nullptr;
  }
  if (!testing_support::pump_until([&] { return server.catalogue_requests() > before; }, 30s)) {
    std::fprintf(stderr, "the page never asked for the catalogue\n");
    return nullptr;
  }
  return driver;
}

// Answer → grid updated for each size, from an empty grid, then the memory of the page's web process
// once it has settled. Each size in an application of its own, so no catalogue's memory stays for the next.
int catalogue_figures(sample::Server& server, const json& samples, const std::vector<std::size_t>& sizes) {
  std::size_t next_id = 1;
  for (const std::size_t n : sizes) {
    auto driver = start_main(server);
    if (!driver) return 1;
    if (!driver->wait_for("main", "document.querySelector('.layui-container > .grid-container') !== null", 30s)) {
      std::fprintf(stderr, "the grid did not show\n");
      return 1;
    }
    testing_support::pump_for(500ms);
    // The answer is queued only once the page's first request has been answered, so no other load takes it.
    const std::size_t before = server.catalogue_requests();
    server.queue_answers({sample::Answer{.status = 200, .body = lessons(n, next_id, samples).dump()}});
    if (auto armed = driver->eval("main", arm_script(next_id)); !armed) {
      std::fprintf(stderr, "cannot arm the grid observer: %s\n", armed.error().message.c_str());
      return 1;
    }
    next_id += n;
    driver->app().emit("main", "refreshdata", "");
    if (!testing_support::pump_until([&] { return server.catalogue_requests() > before; }, 30s)) {
      std::fprintf(stderr, "the refresh for catalogue %zu never reached the server\n", n);
      return 1;
    }
    auto result = driver->eval("main", "return await window.__benchDone;", 120s);
    if (!result) {
      std::fprintf(stderr, "catalogue %zu: %s (%zu catalogue requests)\n", n, result.error().message.c_str(),
                   server.catalogue_requests());
      return 1;
    }
    const auto& r = *result;
    if (!r.is_object() || !r["answer"].is_number()) {
      std::fprintf(stderr, "catalogue %zu: no timing of the answer (%s)\n", n, r.dump().c_str());
      return 1;
    }
    testing_support::pump_for(2000ms);  // posters near the view load, the page settles
    emit({{"figure", "catalogue"},
          {"lessons", n},
          {"cards", r["cards"]},
          {"page_height", r["height"]},
          {"dom_ms", r["dom"].get<double>() - r["answer"].get<double>()},
          {"painted_ms", r["painted"].get<double>() - r["answer"].get<double>()},
          {"pss_mib", web_process_pss_mib()}});
  }
  return 0;
}

// With a catalogue of n lessons, each with a poster of its own, shown: the page's web process memory, then
// a click on the first card → the player window's request for the video, as the server's log has it.
int player_figures(sample::Server& server, const json& samples, const std::vector<std::size_t>& sizes) {
  for (const std::size_t n : sizes) {
    json catalogue = lessons(n, 1, samples);
    for (std::size_t i = 0; i < n; ++i)
      catalogue[i]["poster"] = catalogue[i]["poster"].get<std::string>() + fmt::format("?n={}", i);
    // A video no poster shares, so its request is the player's.
    const std::string video = catalogue[0]["videoUrl"].get<std::string>() + "?player";
    catalogue[0]["videoUrl"] = video;
    server.set_default_answer(sample::Answer{.status = 200, .body = catalogue.dump()});
    auto driver = start_main(server);
    if (!driver) return 1;
    if (!driver->wait_for(
            "main", "document.querySelector('.layui-container > .grid-container > .grid-container') !== null", 60s)) {
      std::fprintf(stderr, "catalogue %zu showed no card\n", n);
      return 1;
    }
    testing_support::pump_for(3000ms);  // the posters are under way
    const double pss = web_process_pss_mib();
    const std::size_t logged = server.requests().size();
    const auto clicked = std::chrono::steady_clock::now();
    driver->app().window("main")->evaluate(
        "document.querySelector('.layui-container > .grid-container > .grid-container').click();",
        [](std::expected<json, shell::Error>) {});
    const auto video_request = [&]() -> const sample::Request* {
      const auto& all = server.requests();
      for (std::size_t i = logged; i < all.size(); ++i) {
        if (all[i].path.ends_with(".mp4") && all[i].method == "GET") return &all[i];
      }
      return nullptr;
    };
    if (!testing_support::pump_until([&] { return video_request() != nullptr; }, 300s)) {
      std::fprintf(stderr, "catalogue %zu: the player never asked for its video\n", n);
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(video_request()->at - clicked).count();
    emit({{"figure", "player"}, {"lessons", n}, {"click_to_video_ms", ms}, {"pss_mib", pss}});
  }
  server.set_default_answer(sample::Answer{.status = 200, .body = "[]"});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lumavo-bench-inproc roundtrip N | catalogue N... | player N...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string samples = testing_support::samples_dir();
  sample::Options options;
  options.cert_file = samples + "/server.pem";
  options.key_file = samples + "/server-key.pem";
  options.port = 843;
  options.media_dir = samples + "/media";
  options.static_dir = LUMAVO_VIDEOJS_DIST;

  if (mode == "catalogue" || mode == "player") {
    // These figures queue answers and read the request log, so the server runs in process.
    auto started = sample::Server::start(options);
    if (!started) {
      std::fprintf(stderr, "catalogue server: %s\n", started.error().message.c_str());
      return 1;
    }
    auto& server = **started;
    const json sample_lessons = server.sample_catalogue();
    server.set_default_answer(sample::Answer{.status = 200, .body = "[]"});
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    return mode == "catalogue" ? catalogue_figures(server, sample_lessons, sizes)
                               : player_figures(server, sample_lessons, sizes);
  }
  if (mode != "roundtrip") return 2;

  // The round trip runs against the server in its own process.
  ServerProcess server_process;
  if (!server_process.start(samples)) return 1;
  auto driver = Driver::start();
  if (!driver || !driver->wait_mounted("main", 30s)) {
    std::fprintf(stderr, "the main page did not mount\n");
    return 1;
  }
  if (!driver->wait_for("main", "document.querySelectorAll('.grid-container > .grid-container').length > 0", 30s)) {
    std::fprintf(stderr, "the main page showed no cards\n");
    return 1;
  }
  const int n = std::stoi(argv[2]);
  auto module = bridge_module_js();
  if (!module) {
    std::fprintf(stderr, "round trip: %s\n", module.error().message.c_str());
    return 1;
  }
  auto result = driver->eval("main", roundtrip_script(n, *module), 120s);
  if (!result) {
    std::fprintf(stderr, "round trip: %s\n", result.error().message.c_str());
    return 1;
  }
  emit(*result);
  return 0;
}
