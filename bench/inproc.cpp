// In-process figures of Lumavo, built from the same libraries as the executable with the product's asset
// table and command dispatcher, against the sample catalogue server on 127.0.0.1:843:
//
//   lumavo-bench-inproc roundtrip N      greet from the main page, N one after another and N at once
//   lumavo-bench-inproc catalogue N...   answer → grid updated, for catalogues of each size, alternately
//
// Times are taken inside the page with performance.now(). Prints one JSON line per figure.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/inproc_support.hpp"
#include "bench/roundtrip.hpp"
#include "tests/harness/driver.hpp"
#include "tools/sample_server/server.hpp"

namespace {

using nlohmann::json;
using testing_support::Driver;
using namespace std::chrono_literals;

std::string roundtrip_script(int n, const std::string& module) {
  return module + R"JS(
    const one = () => bridge.invoke("greet", { name: "bench" });
    const answered = (answer) => typeof answer === "string";
  )JS" + bench::roundtrip_loop(n);
}

// Arms an observer on the lesson grid that settles once it holds `n` cards and a frame has been drawn.
std::string arm_script(std::size_t n) {
  return fmt::format(R"JS(
    performance.setResourceTimingBufferSize(100000);
    performance.clearResourceTimings();
    const grid = document.querySelector('.layui-container > .grid-container');
    window.__benchDone = new Promise((resolve) => {{
      const settle = () => {{
        const dom = performance.now();
        requestAnimationFrame(() => setTimeout(() => {{
          const painted = performance.now();
          const answers = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/getAllLessons'));
          const answer = answers.length ? answers[answers.length - 1].responseEnd : NaN;
          resolve({{ answer, dom, painted, cards: grid.children.length }});
        }}, 0));
      }};
      const observer = new MutationObserver(() => {{
        if (grid.children.length !== {0}) return;
        observer.disconnect();
        settle();
      }});
      observer.observe(grid, {{ childList: true }});
    }});
    return true;
  )JS",
                     n);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lumavo-bench-inproc roundtrip N | catalogue N...\n");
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
  const bool catalogue = mode == "catalogue";
  // The round trip runs against the server in its own process; the catalogue figure queues answers, so
  // it keeps the server in process.
  bench::ServerProcess server_process;
  std::unique_ptr<sample::Server> server;
  json sample_lessons;
  if (catalogue) {
    auto started = sample::Server::start(options);
    if (!started) {
      std::fprintf(stderr, "catalogue server: %s\n", started.error().c_str());
      return 1;
    }
    server = std::move(*started);
    sample_lessons = server->sample_catalogue();
    server->set_default_answer(sample::Answer{.status = 200, .body = "[]"});
  } else if (!server_process.start(samples)) {
    return 1;
  }

  auto driver = Driver::start();
  if (!driver || !driver->wait_mounted("main", 30s)) {
    std::fprintf(stderr, "the main page did not mount\n");
    return 1;
  }

  if (mode == "roundtrip") {
    if (!driver->wait_for("main", "document.querySelectorAll('.grid-container > .grid-container').length > 0", 30s)) {
      std::fprintf(stderr, "the main page showed no cards\n");
      return 1;
    }
    const int n = std::stoi(argv[2]);
    auto module = bench::bridge_module_js();
    if (!module) {
      std::fprintf(stderr, "round trip: %s\n", module.error().c_str());
      return 1;
    }
    auto result = driver->eval("main", roundtrip_script(n, *module), 120s);
    if (!result) {
      std::fprintf(stderr, "round trip: %s\n", result.error().c_str());
      return 1;
    }
    emit(*result);
    return 0;
  }
  if (!catalogue) return 2;

  std::size_t next_id = 1;
  for (int i = 2; i < argc; ++i) {
    const std::size_t n = std::stoul(argv[i]);
    // From an empty grid to n cards: the answer is queued, the host asks the list to load it again.
    // Each answer is queued only once the previous request has arrived, so none is taken by another load.
    // A refresh that did not arrive would leave its answer queued for the next one: stop instead.
    auto& catalogue_server = *server;
    if (!testing_support::pump_until([&] { return catalogue_server.catalogue_requests() >= 1; }, 30s)) {
      std::fprintf(stderr, "the page never asked for the catalogue\n");
      return 1;
    }
    const std::size_t before = catalogue_server.catalogue_requests();
    catalogue_server.queue_answers({sample::Answer{.status = 200, .body = "[]"}});
    driver->app().emit("main", "refreshdata", "");
    if (!testing_support::pump_until([&] { return catalogue_server.catalogue_requests() > before; }, 30s)) {
      std::fprintf(stderr, "the refresh before catalogue %zu never reached the server\n", n);
      return 1;
    }
    if (!driver->wait_for("main", "document.querySelector('.layui-container > .grid-container').children.length === 0",
                          30s)) {
      std::fprintf(stderr, "the grid did not empty\n");
      return 1;
    }
    testing_support::pump_for(200ms);
    server->queue_answers({sample::Answer{.status = 200, .body = lessons(n, next_id, sample_lessons).dump()}});
    next_id += n;
    if (auto armed = driver->eval("main", arm_script(n)); !armed) {
      std::fprintf(stderr, "cannot arm the grid observer: %s\n", armed.error().c_str());
      return 1;
    }
    driver->app().emit("main", "refreshdata", "");
    auto result = driver->eval("main", "return await window.__benchDone;", 120s);
    if (!result) {
      auto seen = driver->eval("main", "return document.querySelector('.layui-container > .grid-container').children.length;");
      std::fprintf(stderr, "catalogue %zu: %s (%s cards in the grid, %zu catalogue requests)\n", n,
                   result.error().c_str(), seen ? seen->dump().c_str() : seen.error().c_str(),
                   server->catalogue_requests());
      return 1;
    }
    const auto& r = *result;
    if (!r.is_object() || !r["answer"].is_number()) {
      std::fprintf(stderr, "catalogue %zu: no timing of the answer (%s)\n", n, r.dump().c_str());
      return 1;
    }
    emit({{"figure", "catalogue"},
          {"lessons", n},
          {"cards", r["cards"]},
          {"dom_ms", r["dom"].get<double>() - r["answer"].get<double>()},
          {"painted_ms", r["painted"].get<double>() - r["answer"].get<double>()}});
  }
  return 0;
}
