// Cold start, memory and click → the player's first video frame, measured from outside the processes,
// Lumavo and the baseline alternately.
//
//   lumavo-bench-external --lumavo EXE --baseline EXE --samples DIR --videojs DIR --rounds N
//   lumavo-bench-external --baseline EXE --samples DIR --videojs DIR --roundtrip N
//   lumavo-bench-external ... --rounds N --first-start yes   the cold start with a fresh HOME per run
//   lumavo-bench-external ... --rounds N --first-start warm  the same with a HOME started in once before
//   lumavo-bench-external ... --rounds N --playback SECONDS  playback CPU and idle wake-ups
//   lumavo-bench-external ... --rounds N --scroll CLICKS     wheel scrolling through 10,000 lessons
//
// --first-start gives each run a HOME of its own, as on a learner's first start: no media framework
// registry yet; with warm, the program has started once in that HOME (and ended) before the start measured, as
// on every later start. --playback makes a 1080p and a 720p lesson with ffmpeg, then per program and size: the
// tree's wake-ups (voluntary context switches, with the threads that woke most) while the catalogue sits idle
// once the start has settled, its processor time over SECONDS of playback once the
// lesson has played a few seconds (with the video element's dropped and total frames), and its wake-ups
// with the video paused. --scroll gives CLICKS wheel clicks over the grid and takes the tree's processor
// time per 100 lessons scrolled past. These three run Lumavo, the bare engine with its defaults and, with
// --chromium, the peer. The playback figure names the video element's box, the area each frame repaints
// where nothing composites. For trying a change to playback or scrolling: --alt "NAME=value ..." runs
// Lumavo once more a round with those in its environment (as "lumavo_alt"), --no-baseline yes leaves the
// bare engine out, --heights 1080 (or 720) plays that size only. With --floor yes, --playback also plays each
// lesson on the least page that can play it (the video alone, at the size the player shows it) in the bare
// engine with Lumavo's settings (compositing off) and in the peer: what the engine costs whatever the page;
// with --first-start, the same for the start, on the least page that shows the first poster: it asks for the
// catalogue and puts the first lesson's poster over the strip that ends the figure, nothing else.
//
// The second form runs the baseline's round-trip figure once, against the same servers, so that its page
// shows the same cards as Lumavo's does when that figure is taken.
//
// Runs the sample catalogue server on 127.0.0.1:843 (catalogue, media, video.js) and, next to it, a poster
// server that notes the first poster request: a card's <img> asks for its poster when the card is put into
// the page. What the user sees is read off the screen: a thread reads a strip of the first card's poster
// (and later of the player's poster) from the X server every few milliseconds, and the moment the strip
// first showed what it shows once everything has settled is when that picture reached the screen. Both
// programs show the same pages in windows at the same places, so the same strips end both. The player's
// first video frame is also reported by the same probe preloaded into both programs (bench/frame_probe.cpp)
// as a request to that server's /frame. The bare engine runs twice a round: with the engine's default
// hardware-acceleration policy and with compositing off. Prints one JSON line per figure and round.
// Needs DISPLAY (an X server without a window manager) and xdotool.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/core.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "shell/launch.hpp"

#include "bench/probe_script.hpp"
#include "tests/harness/shaped_link.hpp"

#include "tools/sample_server/server.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const long long deadline = now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && now_ns() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// A strip of the screen, in root window coordinates.
struct Strip {
  int x, y, width, height;
};

// Where the pictures the figures wait for are drawn. Without a window manager both programs' main windows
// sit at the screen's top left and their player windows in its centre (1280 x 1024 screen, 800 x 600
// windows). The catalogue strip crosses the first card's poster below its top edge, left of its play mark,
// over several of its colour bars; the player strip crosses the player's poster below its middle, over two
// of its bars and clear of the library's play button and control bar.
constexpr Strip kFirstPoster{44, 74, 48, 4};
constexpr Strip kPlayerPoster{240 + 80, 212 + 380, 160, 4};

// Reads one strip of the screen from a thread of its own, over its own connection to the X server, every
// 2 ms, and keeps each change of what it shows with the time of the read that saw it. What the strip shows
// at the end reached the screen at the first read that saw it: between that read and the one before.
class ScreenWatch {
 public:
  explicit ScreenWatch(Strip strip) : strip_(strip), thread_([this](std::stop_token stop) { watch(stop); }) {}

  // When the strip first showed what it shows now; none while it has shown one colour only (a page or
  // screen not yet drawn) or could not be read.
  std::optional<long long> first_showing_now() {
    std::lock_guard lock(mutex_);
    if (changes_.empty() || !changes_.back().varied) return std::nullopt;
    const std::size_t now = changes_.back().hash;
    for (const Change& c : changes_) {
      if (c.hash == now) return c.at;
    }
    return std::nullopt;
  }

 private:
  struct Change {
    long long at;
    std::size_t hash;
    bool varied;
  };

  void watch(const std::stop_token& stop) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Window root = DefaultRootWindow(display);
    std::optional<std::size_t> last;
    while (!stop.stop_requested()) {
      const long long at = now_ns();
      XImage* image = XGetImage(display, root, strip_.x, strip_.y, static_cast<unsigned>(strip_.width),
                                static_cast<unsigned>(strip_.height), AllPlanes, ZPixmap);
      if (image) {
        const std::size_t hash = std::hash<std::string_view>{}(
            std::string_view(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height));
        if (hash != last) {
          const unsigned long first = XGetPixel(image, 0, 0);
          bool varied = false;
          for (int y = 0; y < strip_.height && !varied; ++y) {
            for (int x = 0; x < strip_.width && !varied; ++x) varied = XGetPixel(image, x, y) != first;
          }
          std::lock_guard lock(mutex_);
          changes_.push_back({at, hash, varied});
          last = hash;
        }
        XDestroyImage(image);
      }
      std::this_thread::sleep_for(2ms);
    }
    XCloseDisplay(display);
  }

  Strip strip_;
  std::mutex mutex_;
  std::vector<Change> changes_;
  std::jthread thread_;  // last: starts once the rest is there, and is joined before it goes
};

// An HTTPS server with the sample certificate, listening on a free loopback port (set in `port`); null, with
// the reason on standard error, if it cannot.
SoupServer* loopback_https(const std::string& cert, const std::string& key, const char* who, std::uint16_t& port) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
  if (!certificate) {
    fmt::print(stderr, "{}: {}\n", who, error->message);
    g_error_free(error);
    return nullptr;
  }
  auto* soup = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate, nullptr));
  g_object_unref(certificate);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  const bool ok = soup_server_listen(soup, address, SOUP_SERVER_LISTEN_HTTPS, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    fmt::print(stderr, "{}: {}\n", who, error->message);
    g_error_free(error);
    g_object_unref(soup);
    return nullptr;
  }
  GSList* uris = soup_server_get_uris(soup);
  port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return soup;
}

// Serves the sample posters under /poster/ and notes when they are asked for.
struct PosterServer {
  fs::path media;
  SoupServer* soup = nullptr;
  std::uint16_t port = 0;
  std::optional<long long> first;
  std::size_t count = 0;
  std::optional<long long> frame;    // the probe's report of the player's first painted video frame
  std::optional<long long> playing;  // the probe's report of the player's video time advancing
  std::vector<std::pair<long long, std::uint16_t>> asked;  // each poster request: when, the client's port
  std::string controls;                                    // whose controls the video showed then: "library" or "own"
  std::optional<long long> play_start;
  std::optional<json> play_end;                       // dropped, total (frames) and time (the video's position, s)
  std::optional<std::pair<double, double>> scrolled;  // the page's last report: distance, row pitch (px)

  void reset() {
    first.reset();
    count = 0;
    frame.reset();
    playing.reset();
    asked.clear();
    controls.clear();
    play_start.reset();
    play_end.reset();
    scrolled.reset();
  }

  std::string frame_url() const { return fmt::format("https://localhost:{}/frame", port); }
  std::string playing_url() const { return fmt::format("https://localhost:{}/playing", port); }
  std::string playback_url() const { return fmt::format("https://localhost:{}/playback", port); }
  std::string scroll_url() const { return fmt::format("https://localhost:{}/scrolled", port); }

  bool start(const std::string& cert, const std::string& key) {
    soup = loopback_https(cert, key, "poster server", port);
    if (!soup) return false;
    soup_server_add_handler(
        soup, "/poster/",
        +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
          auto* self = static_cast<PosterServer*>(data);
          if (!self->first) self->first = now_ns();
          ++self->count;
          std::uint16_t peer = 0;
          if (GSocketAddress* from = soup_server_message_get_remote_address(msg); G_IS_INET_SOCKET_ADDRESS(from))
            peer = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(from));
          self->asked.emplace_back(now_ns(), peer);
          std::string name = fs::path(path).filename().string();
          std::string body = read_file(self->media / name);
          if (body.empty()) {
            soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
            return;
          }
          soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
          soup_server_message_set_response(msg, "image/jpeg", SOUP_MEMORY_COPY, body.data(), body.size());
        },
        this, nullptr);
    soup_server_add_handler(
        soup, "/scrolled",
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
          auto* self = static_cast<PosterServer*>(data);
          auto number = [&](const char* name) {
            const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
            return value ? std::atof(value) : 0.0;
          };
          self->scrolled = {number("y"), number("pitch")};
          soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
        },
        this, nullptr);
    soup_server_add_handler(
        soup, "/playback",
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
          auto* self = static_cast<PosterServer*>(data);
          auto field = [&](const char* name) {
            const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
            return std::string(value ? value : "");
          };
          if (field("phase") == "start" && !self->play_start) self->play_start = now_ns();
          if (field("phase") == "end" && !self->play_end) {
            self->play_end = json{{"dropped", std::atoll(field("dropped").c_str())},
                                  {"total", std::atoll(field("total").c_str())},
                                  {"time", std::atof(field("time").c_str())},
                                  {"box", field("box")}};
          }
          soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
        },
        this, nullptr);
    soup_server_add_handler(
        soup, "/frame",
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
          auto* self = static_cast<PosterServer*>(data);
          if (!self->frame) self->frame = now_ns();
          soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
        },
        this, nullptr);
    soup_server_add_handler(
        soup, "/playing",
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
          auto* self = static_cast<PosterServer*>(data);
          if (!self->playing) {
            self->playing = now_ns();
            const char* given = query ? static_cast<const char*>(g_hash_table_lookup(query, "controls")) : nullptr;
            self->controls = given ? given : "";
          }
          soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
        },
        this, nullptr);
    return true;
  }
};

// A child process whose standard output is read line by line without blocking.
struct Child {
  shell::Child process;
  std::string pending;
  std::vector<std::string> lines;

  pid_t pid() const { return static_cast<pid_t>(process.native()); }

  // With `capture`, its standard input and output are pipes to us; `extra_env` holds "NAME=value" entries.
  static std::optional<Child> spawn(const std::vector<std::string>& argv, bool capture,
                                    const std::vector<std::string>& extra_env = {}) {
    shell::Launch what;
    what.argv = argv;
    if (capture) {
      what.input = shell::Stream::pipe();
      what.output = shell::Stream::pipe();
    }
    for (const std::string& entry : extra_env) {
      const auto equals = entry.find('=');
      what.environment.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    auto started = shell::launch(what);
    if (!started) return std::nullopt;
    if (capture) fcntl(static_cast<int>(started->output().native()), F_SETFL, O_NONBLOCK);
    return Child{std::move(*started), {}, {}};
  }

  void poll() {
    if (!process.output().is_open()) return;
    std::array<char, 4096> buffer;
    // Stops when nothing more is there yet (EAGAIN comes back as an error) or at the end.
    for (auto n = process.output().read_some(buffer); n && *n > 0; n = process.output().read_some(buffer)) {
      pending.append(buffer.data(), *n);
    }
    std::size_t at;
    while ((at = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, at));
      pending.erase(0, at + 1);
    }
  }

  std::optional<long long> load_finished(int window) {
    poll();
    std::string prefix = fmt::format("load-finished {} ", window);
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) return std::stoll(line.substr(prefix.size()));
    }
    return std::nullopt;
  }
};

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> result;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) result[std::stoi(name)] = ppid;
  }
  return result;
}

std::vector<pid_t> tree(pid_t root) {
  auto parent_of = parents();
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, ppid] : parent_of) {
      if (ppid == found[i]) found.push_back(pid);
    }
  }
  return found;
}

// Proportional set size of the whole process tree (UI, web, network and sandbox helpers), in KiB.
std::pair<long long, std::size_t> tree_pss(pid_t root) {
  long long total = 0;
  std::size_t processes = 0;
  for (pid_t pid : tree(root)) {
    std::istringstream in(read_file(fmt::format("/proc/{}/smaps_rollup", pid)));
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("Pss:")) {
        total += std::stoll(line.substr(4));
        ++processes;
        break;
      }
    }
  }
  return {total, processes};
}

// Fields of /proc/PID/stat after the command name: state is field 3, utime and stime fields 14 and 15.
std::vector<std::string> stat_fields(const fs::path& stat_file) {
  std::string stat = read_file(stat_file);
  auto close_paren = stat.rfind(')');
  std::vector<std::string> fields;
  if (close_paren == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close_paren + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Counters of the tree's live processes (or threads) by id; what changed between two readings counts what
// those that lived through both did, and what those born in between did in all, never less for one that ended.
using Counters = std::map<pid_t, long long>;

long long grown(const Counters& before, const Counters& after) {
  long long total = 0;
  for (const auto& [id, value] : after) {
    auto was = before.find(id);
    total += value - (was == before.end() ? 0 : was->second);
  }
  return total;
}

// Processor time (user + system, clock ticks) of each live process of the tree.
Counters tree_cpu(pid_t root) {
  Counters found;
  for (pid_t pid : tree(root)) {
    auto fields = stat_fields(fmt::format("/proc/{}/stat", pid));
    if (fields.size() > 12) found[pid] = std::stoll(fields[11]) + std::stoll(fields[12]);
  }
  return found;
}

double cpu_s(long long ticks) { return double(ticks) / double(sysconf(_SC_CLK_TCK)); }

// Times each thread of the tree has been woken so far: its voluntary context switches. A thread switches
// out voluntarily when it blocks (poll, a futex, a sleep) and runs again only when it is woken, so each is one
// wake-up; a nonvoluntary switch is a preemption by another runnable thread, which says how loaded the machine
// was, not that anything woke. (The scheduler's own statistics, /proc/PID/task/TID/schedstat, count time
// slices of either kind; the wake-up tracepoints need root.) With `names`, each thread's "process#rank/thread"
// command names too.
Counters tree_wakeups(pid_t root, std::map<pid_t, std::string>* names = nullptr) {
  Counters found;
  std::vector<pid_t> processes = tree(root);
  std::ranges::sort(processes);     // in the order they started, but for a wrap of the numbers
  std::map<std::string, int> seen;  // processes of one name are told apart by their rank: "WebKitWebProces#2"
  for (pid_t pid : processes) {
    std::error_code ec;
    std::string process;
    if (names) {
      process = read_file(fmt::format("/proc/{}/comm", pid));
      if (!process.empty() && process.back() == '\n') process.pop_back();
      process += fmt::format("#{}", ++seen[process]);
    }
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
      std::istringstream in(read_file(task.path() / "status"));
      const pid_t tid = std::stoi(task.path().filename().string());
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) found[tid] = std::stoll(line.substr(line.find(':') + 1));
      }
      if (names) {
        std::string thread = read_file(task.path() / "comm");
        if (!thread.empty() && thread.back() == '\n') thread.pop_back();
        (*names)[tid] = process + "/" + thread;
      }
    }
  }
  return found;
}

// The threads that woke most between two readings, per second, summed by name (threads of one process may
// share one): where an idle tree's wake-ups come from.
json busiest_threads(const Counters& before, const Counters& after, const std::map<pid_t, std::string>& names,
                     double seconds) {
  std::map<std::string, long long> by_name;
  for (const auto& [tid, value] : after) {
    auto was = before.find(tid);
    auto name = names.find(tid);
    by_name[name == names.end() ? std::to_string(tid) : name->second] +=
        value - (was == before.end() ? 0 : was->second);
  }
  std::vector<std::pair<long long, std::string>> woken;
  for (const auto& [name, n] : by_name) {
    if (n > 0) woken.emplace_back(n, name);
  }
  std::ranges::sort(woken, std::greater{});
  json out = json::array();
  for (std::size_t i = 0; i < woken.size() && i < 12; ++i)
    out.push_back({woken[i].second, double(woken[i].first) / seconds});
  return out;
}

// Whether the process has ended (a zombie not yet reaped, or gone): a start that died waits no longer.
bool ended(pid_t pid) {
  const auto fields = stat_fields(fmt::format("/proc/{}/stat", pid));
  return fields.empty() || fields[0] == "Z";
}

// Ends the child and everything it started; orphans come to us, as the subreaper, to be reaped.
void finish(Child& child) {
  auto all = tree(child.pid());
  child.process.terminate();
  // Reaped below with the rest of its tree.
  child.process.release();
  const long long deadline = now_ns() + 10'000'000'000LL;
  while (now_ns() < deadline) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (tree(getpid()).size() <= 1) break;
    pump_for(20ms);
  }
  for (pid_t pid : tree(getpid())) {
    if (pid != getpid()) kill(pid, SIGKILL);
  }
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  child.process.output().close();
  child.process.input().close();
}

// Standard output of a program run to its end; empty when it cannot run.
std::string run_text(const std::vector<std::string>& argv) {
  shell::Launch what;
  what.argv = argv;
  what.output = shell::Stream::pipe();
  auto child = shell::launch(what);
  if (!child) return {};
  std::string text = child->output().read_to_end().value_or("");
  (void)child->wait();
  return text;
}

std::string first_window(const std::string& title) {
  std::string ids = run_text({"xdotool", "search", "--onlyvisible", "--name", title});
  return ids.substr(0, ids.find('\n'));
}

struct Settings {
  std::string lumavo, baseline, samples, videojs;
  std::string chromium, site;  // the peer, and the product's web build it shows; empty: no peer
  int rounds = 5;
  int roundtrip = 0;
  std::vector<std::string> network;                   // with names of kProfiles: the shaped network's figures instead
  std::string programs = "lumavo,baseline,chromium";  // which of them the shaped network's figures run
  double playback = 0;       // > 0: the playback and idle figures, over this many seconds of playback
  int scroll = 0;            // > 0: the scrolling figure, over this many wheel clicks
  bool first_start = false;  // the cold figures with a fresh HOME each run: no media registry yet
  bool warm_start = false;   // the same with a HOME each program has started in once before
  // For trying a change: --alt "NAME=value ..." runs Lumavo a second time a round (as "lumavo_alt") with
  // these in its environment; --no-baseline yes leaves the bare engine out.
  std::vector<std::string> alt_env;
  std::vector<int> heights = {1080, 720};  // --heights 1080: the playback figures of these sizes only
  bool alt = false;
  bool baseline_too = true;
  bool floor = false;  // --floor yes: the start and playback figures on the least page too
};

// The ports the programs ask: the catalogue, media and video host, and the content network (bench/run builds
// the pages with localhost:8443 as the content network).
constexpr std::uint16_t kCataloguePort = 843;
constexpr std::uint16_t kContentPort = 8443;

void emit(const json& record) {
  std::printf("%s\n", record.dump().c_str());
  std::fflush(stdout);
}

constexpr auto kSettle = 3000ms;  // after the second window is up, before memory is read
constexpr auto kTimeout = 60s;
constexpr auto kIdle = 10s;  // how long idle wake-ups are counted
// From the cards being in to the idle count: the start's own work is over by then in all three (the first full
// garbage collection of the page's heap some 10 s after the start, the spare web process's first frames).
constexpr auto kIdleSettle = 15s;

// The same probe, in both programs, for the player page only.
std::vector<std::string> probe_env(const PosterServer& posters) {
  return {"LD_PRELOAD=" LUMAVO_FRAME_PROBE, "LUMAVO_BENCH_FRAME_PAGE=/about?",
          "LUMAVO_BENCH_FRAME_URL=" + posters.frame_url()};
}

void emit_frame(const PosterServer& posters, const char* who, int round, long long clicked) {
  if (posters.frame) {
    emit(
        {{"figure", "click_to_frame"}, {"who", who}, {"round", round}, {"ms", double(*posters.frame - clicked) / 1e6}});
  } else {
    emit({{"figure", "error"}, {"what", fmt::format("{}: the player painted no video frame", who)}});
  }
}

// The first card: its poster's request, and its poster on the screen (read once all posters are in and
// the page has had half a second more).
void emit_cold(ScreenWatch& screen, const PosterServer& posters, const char* who, int round, long long start,
               std::optional<long long> loaded = std::nullopt, const char* figure = "cold") {
  if (!posters.first) return emit({{"figure", "error"}, {"what", fmt::format("{}: no poster was asked for", who)}});
  json record = {{"figure", figure}, {"who", who}, {"round", round}, {"ms", double(*posters.first - start) / 1e6}};
  if (loaded) record["load_finished_ms"] = double(*loaded - start) / 1e6;
  if (auto painted = screen.first_showing_now()) {
    record["painted_ms"] = double(*painted - start) / 1e6;
  } else {
    emit({{"figure", "error"}, {"what", fmt::format("{}: the first card's poster never reached the screen", who)}});
  }
  emit(record);
}

// After the player window is up and has settled: its poster on the screen, then the tree's memory.
void emit_player(ScreenWatch& screen, const PosterServer& posters, Child& child, const char* who, int round,
                 long long clicked) {
  pump_until([&] { return posters.frame.has_value(); }, kTimeout);
  emit_frame(posters, who, round, clicked);
  pump_for(kSettle);
  if (auto painted = screen.first_showing_now()) {
    emit({{"figure", "click_to_painted"}, {"who", who}, {"round", round}, {"ms", double(*painted - clicked) / 1e6}});
  } else {
    emit({{"figure", "error"}, {"what", fmt::format("{}: the player's poster never reached the screen", who)}});
  }
  auto [kib, processes] = tree_pss(child.pid());
  emit({{"figure", "memory"}, {"who", who}, {"round", round}, {"mib", double(kib) / 1024.0}, {"processes", processes}});
}

// A HOME of its own for one run, removed with it: with s.first_start, a fresh one, as on a learner's first
// start, with no media framework registry (kept under HOME's cache folder) yet.
struct FreshHome {
  fs::path path;
  explicit FreshHome(bool wanted) {
    char name[] = "/tmp/lumavo-bench-home-XXXXXX";
    if (wanted && mkdtemp(name)) path = name;
  }
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;
  ~FreshHome() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::vector<std::string> env(std::vector<std::string> more) const {
    if (path.empty()) return more;
    for (const char* name :
         {"HOME=", "XDG_CACHE_HOME=.cache", "XDG_CONFIG_HOME=.config", "XDG_DATA_HOME=.local/share"}) {
      std::string entry = name;
      const auto equals = entry.find('=');
      more.push_back(entry.substr(0, equals + 1) + (path / entry.substr(equals + 1)).string());
    }
    more.push_back("GST_REGISTRY=" + (path / ".cache" / "gstreamer-1.0" / "registry.bin").string());
    return more;
  }
};

const char* cold_figure(const Settings& s) {
  return s.warm_start ? "warm_start" : s.first_start ? "first_start" : "cold";
}
bool own_home(const Settings& s) { return s.first_start || s.warm_start; }

// With s.warm_start, one start in `env`'s HOME before the one measured, run until all cards are in and the
// page has settled, then ended: the caches and settings a first start leaves behind are there for the next.
void warm_up(const Settings& s, PosterServer& posters, std::size_t cards, const std::vector<std::string>& argv,
             bool capture, const std::vector<std::string>& env) {
  if (!s.warm_start) return;
  posters.reset();
  auto child = Child::spawn(argv, capture, env);
  if (!child) return;
  pump_until([&] { return posters.count >= cards || ended(child->pid()); }, kTimeout);
  pump_for(1000ms);
  finish(*child);
  posters.reset();
}

void measure_lumavo(const Settings& s, PosterServer& posters, std::size_t cards, int round) {
  posters.reset();
  FreshHome home(own_home(s));
  warm_up(s, posters, cards, {s.lumavo}, false, home.env(probe_env(posters)));
  std::optional<ScreenWatch> screen(std::in_place, kFirstPoster);
  const long long start = now_ns();
  auto child = Child::spawn({s.lumavo}, false, home.env(probe_env(posters)));
  if (!child) return emit({{"figure", "error"}, {"what", "cannot start lumavo"}});
  pump_until([&] { return posters.first.has_value() || ended(child->pid()); }, kTimeout);
  pump_until([&] { return posters.count >= cards || ended(child->pid()); }, kTimeout);
  pump_for(500ms);
  emit_cold(*screen, posters, "lumavo", round, start, std::nullopt, cold_figure(s));
  if (own_home(s)) return finish(*child);
  // The click that opens the player: on the first card's poster. The pointer is there beforehand, so the
  // time taken covers the click alone (and xdotool's start, a few ms the baseline's line does not have).
  std::string main = first_window("^Lumavo$");
  run_text({"xdotool", "mousemove", "--window", main, "120", "120"});
  pump_for(200ms);
  screen.emplace(kPlayerPoster);
  const long long clicked = now_ns();
  run_text({"xdotool", "click", "1"});
  bool player = pump_until([] { return !first_window("^视频播放$").empty(); }, kTimeout);
  if (player) {
    emit_player(*screen, posters, *child, "lumavo", round, clicked);
  } else {
    emit({{"figure", "error"}, {"what", "the player window did not open"}});
  }
  finish(*child);
}

// The least page that shows the first card's poster: the catalogue asked for as the catalogue page asks, the
// first lesson's poster put over the strip that ends the start figure (kFirstPoster), nothing else to load,
// run, lay out or paint. No page that shows the catalogue can start faster on the same engine.
std::string start_floor_page() {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head><body style=\"margin:0\">"
      "<script>fetch(\"https://localhost:{}/getAllLessons\").then((r) => r.json()).then((lessons) => {{"
      "const poster = new Image(); poster.style.cssText = \"position:absolute;left:0;top:0;width:400px;"
      "height:200px;object-fit:cover\"; poster.src = lessons[0].poster; document.body.append(poster); }});"
      "</script></body></html>",
      kCataloguePort);
}

// The bare engine set up as Lumavo sets itself where nothing composites (compositing and the DMA-BUF renderer
// off), with the probe showing `html` in place of the page `variable` names (bench/frame_probe.cpp).
void on_the_least_page(std::vector<std::string>& argv, std::vector<std::string>& env, const char* variable,
                       const std::string& html) {
  argv.insert(argv.end(), {"--compositing", "never"});
  env.insert(env.end(), {fmt::format("{}={}", variable, html), "WEBKIT_DISABLE_DMABUF_RENDERER=1"});
}

// The baseline opens its second window on a line on its standard input, at `player`, the address a click on
// the first card opens. `who` is "baseline" (the engine's default policy), "baseline_never" (compositing
// off, as Lumavo chooses without a GPU) or, for the start figures, "baseline_floor" (the same settings as
// Lumavo's, showing the least page).
void measure_baseline(const Settings& s, PosterServer& posters, std::size_t cards, const std::string& player, int round,
                      const char* who) {
  posters.reset();
  std::vector<std::string> argv = {s.baseline, "--pin", s.samples + "/server.pem", "--second", player};
  FreshHome home(own_home(s));
  std::vector<std::string> env = home.env(probe_env(posters));
  if (std::string_view(who) == "baseline_floor") {
    on_the_least_page(argv, env, "LUMAVO_BENCH_FLOOR_START_HTML", start_floor_page());
  } else if (std::string_view(who) == "baseline_never") {
    argv.insert(argv.end(), {"--compositing", "never"});
  }
  warm_up(s, posters, cards, argv, true, env);
  std::optional<ScreenWatch> screen(std::in_place, kFirstPoster);
  const long long start = now_ns();
  auto child = Child::spawn(argv, true, env);
  if (!child) return emit({{"figure", "error"}, {"what", fmt::format("cannot start {}", who)}});
  pump_until([&] { return posters.first.has_value() || ended(child->pid()); }, kTimeout);
  pump_until([&] { return posters.count >= cards || ended(child->pid()); }, kTimeout);
  pump_for(500ms);
  emit_cold(*screen, posters, who, round, start, child->load_finished(1), cold_figure(s));
  if (own_home(s)) return finish(*child);
  pump_for(200ms);  // as long as Lumavo's side waits before its click
  screen.emplace(kPlayerPoster);
  const long long clicked = now_ns();
  if (!child->process.input().write_all("open\n")) {  // stands for the click
    finish(*child);
    return emit({{"figure", "error"}, {"what", fmt::format("cannot ask {} for its second window", who)}});
  }
  bool second = pump_until([&] { return child->load_finished(2).has_value(); }, kTimeout);
  if (second) {
    emit_player(*screen, posters, *child, who, round, clicked);
  } else {
    emit({{"figure", "error"}, {"what", fmt::format("{}: the second window did not load", who)}});
  }
  finish(*child);
}

// Serves the product's web build over HTTPS on loopback for the peer, the page shell for any path that is
// no file (the player's "/about?…" among them), as the program origin does.
struct SiteServer {
  fs::path root;
  SoupServer* soup = nullptr;
  std::uint16_t port = 0;
  std::string probe;         // a script the player page gets first in its head, as the probe's user script runs first
  std::string scroll_probe;  // the same for the catalogue page
  std::string floor;         // the page "/floor" shows, with the player's probe (start_floor_page, floor_page)

  std::string origin() const { return fmt::format("https://localhost:{}", port); }

  static const char* type_of(const fs::path& file) {
    static const std::map<std::string, const char*> types = {{".html", "text/html; charset=utf-8"},
                                                             {".js", "text/javascript; charset=utf-8"},
                                                             {".css", "text/css; charset=utf-8"},
                                                             {".svg", "image/svg+xml"},
                                                             {".woff", "font/woff"},
                                                             {".woff2", "font/woff2"},
                                                             {".ttf", "font/ttf"},
                                                             {".eot", "application/vnd.ms-fontobject"}};
    auto found = types.find(file.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
  }

  bool start(const std::string& cert, const std::string& key) {
    soup = loopback_https(cert, key, "site server", port);
    if (!soup) return false;
    soup_server_add_handler(
        soup, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
          auto* self = static_cast<SiteServer*>(data);
          // Only names inside the build: anything with ".." or not a file gets the page shell.
          fs::path file = self->root / fs::path(path).relative_path();
          std::error_code ec;
          if (std::string_view(path).find("..") != std::string_view::npos || !fs::is_regular_file(file, ec)) {
            file = self->root / "index.html";
          }
          const std::string_view page = path;
          std::string body = page.starts_with("/floor") ? self->floor : read_file(file);
          const std::string* script = page.starts_with("/about") || page.starts_with("/floor") ? &self->probe
                                      : page == "/"                                            ? &self->scroll_probe
                                                                                               : nullptr;
          if (script && !script->empty()) {
            if (auto head = body.find("<head>"); head != std::string::npos)
              body.insert(head + 6, "<script>" + *script + "</script>");
          }
          soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
          soup_server_message_set_response(msg, type_of(file), SOUP_MEMORY_COPY, body.data(), body.size());
        },
        this, nullptr);
    return true;
  }
};

// The peer: Debian's Chromium in app mode, a fresh profile each run, with the sample server's certificate
// trusted in that profile's NSS store (Chromium on Linux keeps it in $HOME/.pki/nssdb, so HOME is the
// profile's). Its switches keep it on loopback (no background requests, updates or sync) and show no
// first-run page or bar over the page; as root it cannot run its sandbox. Its window sits at the screen's
// top left with the page at 800 x 600, as the others' do, so the same strip ends its cold start.
std::vector<std::string> chromium_argv(const Settings& s, const fs::path& profile, const std::string& url) {
  std::vector<std::string> argv = {s.chromium,
                                   "--user-data-dir=" + (profile / "data").string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--password-store=basic",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-pings",
                                   "--test-type",  // no bar warning about the switches over the page
                                   "--window-position=0,0",
                                   "--window-size=800,600",
                                   "--app=" + url};
  // The page's own play() stands for the user's press of play, as the host's call does in the others.
  if (s.playback > 0) argv.insert(argv.end() - 1, "--autoplay-policy=no-user-gesture-required");
  if (getuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  return argv;
}

// A fresh profile whose NSS store trusts the sample server's certificate.
std::optional<fs::path> chromium_profile(const Settings& s) {
  char name[] = "/tmp/lumavo-bench-peer-XXXXXX";
  if (!mkdtemp(name)) return std::nullopt;
  const fs::path profile = name;
  const fs::path nssdb = profile / ".pki" / "nssdb";
  fs::create_directories(nssdb);
  const std::string db = "sql:" + nssdb.string();
  run_text({"certutil", "-d", db, "-N", "--empty-password"});
  run_text({"certutil", "-d", db, "-A", "-t", "C,,", "-n", "lumavo-sample", "-i", s.samples + "/server.pem"});
  return profile;
}

// With `least` (start figures only), Chromium showing the least page (start_floor_page) as "chromium_floor".
void measure_chromium(const Settings& s, PosterServer& posters, SiteServer& site, std::size_t cards,
                      const std::string& player, int round, bool least = false) {
  posters.reset();
  auto made = chromium_profile(s);
  if (!made) return emit({{"figure", "error"}, {"what", "chromium: no profile folder"}});
  const fs::path profile = *made;
  const std::vector<std::string> env = {"HOME=" + profile.string()};
  site.floor = least ? start_floor_page() : std::string();
  const std::string page = site.origin() + (least ? "/floor" : "/");
  warm_up(s, posters, cards, chromium_argv(s, profile, page), false, env);
  std::optional<ScreenWatch> screen(std::in_place, kFirstPoster);
  const long long start = now_ns();
  auto child = Child::spawn(chromium_argv(s, profile, page), false, env);
  if (!child) {
    fs::remove_all(profile);
    return emit({{"figure", "error"}, {"what", "cannot start chromium"}});
  }
  pump_until([&] { return posters.first.has_value(); }, kTimeout);
  pump_until([&] { return posters.count >= cards; }, kTimeout);
  pump_for(500ms);
  emit_cold(*screen, posters, least ? "chromium_floor" : "chromium", round, start, std::nullopt, cold_figure(s));
  site.floor.clear();
  if (own_home(s)) {
    finish(*child);
    fs::remove_all(profile);
    return;
  }
  pump_for(200ms);
  // The player as a second app window of the same browser, at the address the card opens.
  auto second = Child::spawn(chromium_argv(s, profile, site.origin() + player), false, env);
  if (second) {
    (void)second->process.wait();
    pump_for(std::chrono::milliseconds(2000) + kSettle);
    auto [kib, processes] = tree_pss(child->pid());
    emit({{"figure", "memory"},
          {"who", "chromium"},
          {"round", round},
          {"mib", double(kib) / 1024.0},
          {"processes", processes}});
  } else {
    emit({{"figure", "error"}, {"what", "chromium: cannot open the player window"}});
  }
  finish(*child);
  fs::remove_all(profile);
}

// The playback and idle figures of one program, once its catalogue is in: wake-ups of its tree while the
// catalogue sits idle, then, once the player plays the lesson (started as a click on play would) and has
// played for a few seconds, the tree's processor time over s.playback seconds of playback with the
// element's dropped and total frames, then wake-ups while the video stands paused. `open_player` opens the
// player window as each program's user would.
void measure_playback(const Settings& s, PosterServer& posters, std::size_t cards, Child& child, const char* who,
                      const std::string& size, int round, const std::function<bool()>& open_player) {
  pump_until([&] { return posters.count >= cards; }, kTimeout);
  pump_for(kIdleSettle);
  auto idle = [&](const char* figure) {
    const Counters woken = tree_wakeups(child.pid());
    const Counters used = tree_cpu(child.pid());
    pump_for(kIdle);
    const double seconds = std::chrono::duration<double>(kIdle).count();
    std::map<pid_t, std::string> names;
    const Counters after = tree_wakeups(child.pid(), &names);
    emit({{"figure", figure},
          {"who", who},
          {"round", round},
          {"per_s", double(grown(woken, after)) / seconds},
          {"cpu_s_per_s", cpu_s(grown(used, tree_cpu(child.pid()))) / seconds},
          {"by_thread", busiest_threads(woken, after, names, seconds)}});
  };
  idle("idle_wakeups_catalogue");
  if (!open_player()) return emit({{"figure", "error"}, {"what", fmt::format("{}: no player window", who)}});
  if (!pump_until([&] { return posters.play_start.has_value(); }, kTimeout)) {
    return emit({{"figure", "error"}, {"what", fmt::format("{}: the lesson did not play", who)}});
  }
  const Counters before = tree_cpu(child.pid());
  const long long from = now_ns();
  const auto limit = std::chrono::milliseconds(static_cast<long long>(s.playback * 1000)) + kTimeout;
  if (!pump_until([&] { return posters.play_end.has_value(); }, limit)) {
    return emit({{"figure", "error"}, {"what", fmt::format("{}: the playback did not end", who)}});
  }
  const double used = cpu_s(grown(before, tree_cpu(child.pid())));
  const double seconds = double(now_ns() - from) / 1e9;
  // The tree's memory as the playback ends, the lesson still in the player.
  const auto [kib, processes] = tree_pss(child.pid());
  emit({{"figure", "playback_cpu_" + size},
        {"pss_mib", double(kib) / 1024.0},
        {"processes", processes},
        {"who", who},
        {"round", round},
        {"cpu_s_per_30s", used / seconds * 30.0},
        {"seconds", seconds},
        {"dropped", (*posters.play_end)["dropped"]},
        {"total", (*posters.play_end)["total"]},
        {"position_s", (*posters.play_end)["time"]},
        {"video_box", (*posters.play_end)["box"]}});
  pump_for(2000ms);
  idle("idle_wakeups_paused");
}

std::vector<std::string> playback_env(const Settings& s, const PosterServer& posters) {
  auto env = probe_env(posters);
  env.push_back("LUMAVO_BENCH_PLAYBACK_URL=" + posters.playback_url());
  env.push_back(fmt::format("LUMAVO_BENCH_PLAYBACK_SECONDS={}", s.playback));
  return env;
}

void playback_lumavo(const Settings& s, PosterServer& posters, std::size_t cards, const std::string& size, int round,
                     bool alt = false) {
  posters.reset();
  auto env = playback_env(s, posters);
  if (alt) env.insert(env.end(), s.alt_env.begin(), s.alt_env.end());
  auto child = Child::spawn({s.lumavo}, false, env);
  if (!child) return emit({{"figure", "error"}, {"what", "cannot start lumavo"}});
  measure_playback(s, posters, cards, *child, alt ? "lumavo_alt" : "lumavo", size, round, [&] {
    std::string main = first_window("^Lumavo$");
    run_text({"xdotool", "mousemove", "--window", main, "120", "120", "click", "1"});
    return pump_until([] { return !first_window("^视频播放$").empty(); }, kTimeout);
  });
  finish(*child);
}

// The least page that plays a lesson: the video alone, 800 x 450 as the player shows a 16:9 lesson, nothing
// else to lay out, paint or run. What playing costs an engine whatever the page; no player page costs less.
std::string floor_page(const std::string& video) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
      "<body style=\"margin:0;background:#000\"><video src=\"{}\" preload=\"auto\" "
      "style=\"display:block;width:800px;height:450px\"></video></body></html>",
      video);
}

// The bare engine with its defaults, or (`video` given) with Lumavo's settings where nothing composites
// (compositing and the DMA-BUF renderer off) showing the least page in place of the player.
void playback_baseline(const Settings& s, PosterServer& posters, std::size_t cards, const std::string& player,
                       const std::string& size, int round, const std::string& video = {}) {
  posters.reset();
  std::vector<std::string> argv = {s.baseline, "--pin", s.samples + "/server.pem", "--second", player};
  auto env = playback_env(s, posters);
  if (!video.empty()) on_the_least_page(argv, env, "LUMAVO_BENCH_FLOOR_HTML", floor_page(video));
  const char* who = video.empty() ? "baseline" : "baseline_floor";
  auto child = Child::spawn(argv, true, env);
  if (!child) return emit({{"figure", "error"}, {"what", fmt::format("cannot start {}", who)}});
  measure_playback(s, posters, cards, *child, who, size, round,
                   [&] { return bool(child->process.input().write_all("open\n")); });
  finish(*child);
}

// Chromium's player, or (`video` given) the least page at "/floor".
void playback_chromium(const Settings& s, PosterServer& posters, SiteServer& site, std::size_t cards,
                       const std::string& player, const std::string& size, int round, const std::string& video = {}) {
  posters.reset();
  const std::optional<fs::path> made = chromium_profile(s);
  if (!made) return emit({{"figure", "error"}, {"what", "chromium: no profile folder"}});
  const fs::path profile = *made;
  site.probe = bench::probe_script(posters.frame_url()) + bench::playback_script(posters.playback_url(), s.playback);
  site.floor = video.empty() ? std::string() : floor_page(video);
  const std::string page = video.empty() ? player : "/floor";
  const std::vector<std::string> env = {"HOME=" + profile.string()};
  auto child = Child::spawn(chromium_argv(s, profile, site.origin() + "/"), false, env);
  if (child) {
    measure_playback(s, posters, cards, *child, video.empty() ? "chromium" : "chromium_floor", size, round, [&] {
      auto second = Child::spawn(chromium_argv(s, profile, site.origin() + page), false, env);
      return second && second->process.wait().has_value();
    });
    finish(*child);
  } else {
    emit({{"figure", "error"}, {"what", "cannot start chromium"}});
  }
  site.probe.clear();
  site.floor.clear();
  fs::remove_all(profile);
}

// The scrolling figure of one program showing a long catalogue: with the pointer over the grid, s.scroll
// wheel clicks downwards, 20 a second, as a hand gives them; the tree's processor time from the first click
// until the page has stood still, per 100 lessons scrolled past (distance / row pitch × 4 cards a row).
void measure_scroll(const Settings& s, PosterServer& posters, Child& child, const char* who, int round) {
  if (!pump_until([&] { return posters.first.has_value(); }, kTimeout)) {
    return emit({{"figure", "error"}, {"what", fmt::format("{}: no poster was asked for", who)}});
  }
  pump_for(kSettle);
  // Every program's main window sits at the screen's top left: this is over its grid.
  run_text({"xdotool", "mousemove", "400", "330"});
  pump_for(300ms);
  const Counters before = tree_cpu(child.pid());
  run_text({"xdotool", "click", "--repeat", std::to_string(s.scroll), "--delay", "50", "5"});
  // The page reports half a second after it last moved.
  pump_until([&] { return false; }, 1500ms);
  pump_until([&] { return posters.scrolled.has_value(); }, 5s);
  const double used = cpu_s(grown(before, tree_cpu(child.pid())));
  if (!posters.scrolled || posters.scrolled->second <= 0) {
    return emit({{"figure", "error"}, {"what", fmt::format("{}: the grid did not scroll", who)}});
  }
  const auto [distance, pitch] = *posters.scrolled;
  const double lessons = distance / pitch * 4;
  const auto [kib, processes] = tree_pss(child.pid());
  emit({{"figure", "scroll_cpu_per_100_lessons"},
        {"pss_mib", double(kib) / 1024.0},
        {"processes", processes},
        {"who", who},
        {"round", round},
        {"cpu_s", used},
        {"clicks", s.scroll},
        {"distance_px", distance},
        {"px_per_click", distance / s.scroll},
        {"row_pitch_px", pitch},
        {"lessons", lessons},
        {"cpu_s_per_100_lessons", lessons > 0 ? used / lessons * 100 : 0.0}});
}

void scroll_lumavo(const Settings& s, PosterServer& posters, int round, bool alt = false) {
  posters.reset();
  std::vector<std::string> env = {"LD_PRELOAD=" LUMAVO_FRAME_PROBE, "LUMAVO_BENCH_SCROLL_URL=" + posters.scroll_url()};
  if (alt) env.insert(env.end(), s.alt_env.begin(), s.alt_env.end());
  auto child = Child::spawn({s.lumavo}, false, env);
  if (!child) return emit({{"figure", "error"}, {"what", "cannot start lumavo"}});
  measure_scroll(s, posters, *child, alt ? "lumavo_alt" : "lumavo", round);
  finish(*child);
}

void scroll_baseline(const Settings& s, PosterServer& posters, int round) {
  posters.reset();
  auto child = Child::spawn({s.baseline, "--pin", s.samples + "/server.pem"}, true,
                            {"LD_PRELOAD=" LUMAVO_FRAME_PROBE, "LUMAVO_BENCH_SCROLL_URL=" + posters.scroll_url()});
  if (!child) return emit({{"figure", "error"}, {"what", "cannot start baseline"}});
  measure_scroll(s, posters, *child, "baseline", round);
  finish(*child);
}

void scroll_chromium(const Settings& s, PosterServer& posters, SiteServer& site, int round) {
  posters.reset();
  const std::optional<fs::path> made = chromium_profile(s);
  if (!made) return emit({{"figure", "error"}, {"what", "chromium: no profile folder"}});
  const fs::path profile = *made;
  site.scroll_probe = bench::scroll_script(posters.scroll_url());
  auto child = Child::spawn(chromium_argv(s, profile, site.origin() + "/"), false, {"HOME=" + profile.string()});
  if (child) {
    measure_scroll(s, posters, *child, "chromium", round);
    finish(*child);
  } else {
    emit({{"figure", "error"}, {"what", "cannot start chromium"}});
  }
  site.scroll_probe.clear();
  fs::remove_all(profile);
}

// A lesson of `height` lines (16:9), made by ffmpeg: H.264 High with AAC in MP4, 30 frames a second, long
// enough for the warm-up and the measured playback.
bool make_lesson(const fs::path& file, int height, double seconds) {
  if (fs::exists(file)) return true;
  const std::string size = fmt::format("{}x{}", height * 16 / 9, height);
  run_text({"ffmpeg",     "-loglevel",
            "error",      "-y",
            "-f",         "lavfi",
            "-i",         "testsrc2=size=" + size + ":rate=30",
            "-f",         "lavfi",
            "-i",         "sine=frequency=440:sample_rate=48000",
            "-t",         fmt::format("{}", seconds),
            "-c:v",       "libx264",
            "-preset",    "veryfast",
            "-profile:v", "high",
            "-pix_fmt",   "yuv420p",
            "-g",         "60",
            "-c:a",       "aac",
            "-b:a",       "128k",
            "-movflags",  "+faststart",
            file.string()});
  return fs::exists(file) && fs::file_size(file) > 0;
}

// As the card writes it: encodeURIComponent of the poster and the video address.
std::string player_path(const json& lesson) {
  auto escape = [](const std::string& text) {
    gchar* escaped = g_uri_escape_string(text.c_str(), "!*'()", FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
  };
  return fmt::format("/about?poster={}&videoUrl={}", escape(lesson["poster"].get<std::string>()),
                     escape(lesson["videoUrl"].get<std::string>()));
}

// The shaped network: the bench's own links on loopback in front of the catalogue, media and video host, the
// poster host and the content network, so that the programs meet round trips and bandwidth as on a real line.
struct Profile {
  const char* name;
  testing_support::LinkShape line;                    // catalogue, posters, videos
  std::optional<testing_support::LinkShape> content;  // none: the content network stalls
};

// A round trip of `rtt_ms` (half in each direction) and `mbit` Mbit/s each way.
constexpr testing_support::LinkShape line(int rtt_ms, int mbit) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(mbit) * 125'000;
  return {std::chrono::microseconds(rtt_ms * 500), bytes, bytes};
}

const Profile kProfiles[] = {
    {"home", line(80, 20), line(80, 20)},
    {"poor", line(300, 2), line(300, 2)},
    // The stalled case and its reference: a home line to the catalogue, the content network stalled or instant.
    {"stalled_cdn", line(80, 20), std::nullopt},
    {"instant_cdn", line(80, 20), testing_support::LinkShape{}},
};

struct Network {
  std::vector<std::unique_ptr<testing_support::ShapedLink>> links;
};

struct Targets {
  std::uint16_t catalogue, posters, poster_link, content;
};

std::optional<Network> open_network(const Profile& profile, const Targets& to) {
  using testing_support::LinkMode;
  using testing_support::ShapedLink;
  Network network;
  auto add = [&](std::expected<std::unique_ptr<ShapedLink>, std::string> link) {
    if (!link) {
      fmt::print(stderr, "shaped network: {}\n", link.error());
      return false;
    }
    network.links.push_back(std::move(*link));
    return true;
  };
  const bool ok = add(ShapedLink::start(kCataloguePort, LinkMode::relay, to.catalogue, profile.line)) &&
                  add(ShapedLink::start(to.poster_link, LinkMode::relay, to.posters, profile.line)) &&
                  add(profile.content ? ShapedLink::start(kContentPort, LinkMode::relay, to.content, *profile.content)
                                      : ShapedLink::start(kContentPort, LinkMode::stall));
  if (!ok) return std::nullopt;
  return network;
}

enum class Program { lumavo, baseline, chromium };

long long ns_of(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Where click → playing went: each request the catalogue, media and
// video host and the poster host received after the click (ms from the click; over a connection opened before
// the click or a new one), the connections each link accepted after the click, the first frame and playing.
void emit_timeline(const sample::Server& catalogue, const PosterServer& posters, const Network& network,
                   const json& first_card, long long start, long long clicked, std::size_t catalogue_connections,
                   std::size_t poster_connections) {
  const auto since_click = [clicked](long long at) { return double(at - clicked) / 1e6; };
  json record = {{"figure", "shaped_timeline"},
                 {"profile", first_card["profile"]},
                 {"who", first_card["who"]},
                 {"round", first_card["round"]}};
  std::set<std::uint16_t> before;
  json requests = json::array();
  for (const sample::Request& request : catalogue.requests()) {
    const long long at = ns_of(request.at);
    if (at < start) continue;
    if (at < clicked) {
      before.insert(request.peer_port);
      continue;
    }
    const std::string name = request.path.substr(request.path.rfind('/') + 1);
    requests.push_back({{"ms", since_click(at)},
                        {"method", request.method},
                        {"path", name},
                        {"range", request.range},
                        {"reused", before.contains(request.peer_port)},
                        {"connection", request.peer_port}});
  }
  std::set<std::uint16_t> poster_before;
  json poster_requests = json::array();
  for (const auto& [at, port] : posters.asked) {
    if (at < clicked) {
      poster_before.insert(port);
      continue;
    }
    poster_requests.push_back({{"ms", since_click(at)}, {"reused", poster_before.contains(port)}});
  }
  record["requests"] = std::move(requests);
  record["posters"] = std::move(poster_requests);
  record["new_connections"] = network.links[0]->connections() - catalogue_connections;
  record["new_poster_connections"] = network.links[1]->connections() - poster_connections;
  if (posters.frame) record["frame_ms"] = since_click(*posters.frame);
  if (posters.playing) record["playing_ms"] = since_click(*posters.playing);
  emit(record);
}

// One program on one profile: start → the first card's poster on the screen; click → the video's time
// advancing, the probe starting it as soon as it can play. With the content network stalled, also what the
// program shows 10 s after its start.
void measure_shaped(const Settings& s, PosterServer& posters, const SiteServer& site, const sample::Server& catalogue,
                    const Network& network, std::size_t cards, const std::string& player, Program program,
                    const Profile& profile, int round) {
  static constexpr const char* kNames[] = {"lumavo", "baseline", "chromium"};
  const char* who = kNames[static_cast<int>(program)];
  posters.reset();
  std::vector<std::string> env = probe_env(posters);
  env.push_back("LUMAVO_BENCH_PLAY_URL=" + posters.playing_url());
  std::optional<fs::path> profile_dir;
  std::vector<std::string> argv;
  bool capture = false;
  switch (program) {
    case Program::lumavo: argv = {s.lumavo}; break;
    case Program::baseline:
      argv = {s.baseline, "--pin", s.samples + "/server.pem", "--second", player};
      capture = true;
      break;
    case Program::chromium:
      profile_dir = chromium_profile(s);
      if (!profile_dir) return emit({{"figure", "error"}, {"what", "chromium: no profile folder"}});
      env = {"HOME=" + profile_dir->string()};
      argv = chromium_argv(s, *profile_dir, site.origin() + "/");
      break;
  }
  std::optional<ScreenWatch> screen(std::in_place, kFirstPoster);
  const long long start = now_ns();
  auto child = Child::spawn(argv, capture, env);
  if (!child) return emit({{"figure", "error"}, {"what", fmt::format("cannot start {}", who)}});
  json record = {{"figure", "shaped_first_card"}, {"profile", profile.name}, {"who", who}, {"round", round}};
  pump_until([&] { return posters.count >= cards; }, kTimeout);
  pump_for(500ms);
  if (auto painted = screen->first_showing_now()) {
    record["ms"] = double(*painted - start) / 1e6;
  } else {
    record["ms"] = nullptr;
  }
  // Where the time went: the catalogue's and the first poster's requests as their servers received them.
  for (const sample::Request& request : catalogue.requests()) {
    const long long at = std::chrono::duration_cast<std::chrono::nanoseconds>(request.at.time_since_epoch()).count();
    if (request.path == "/getAllLessons" && at >= start) {
      record["catalogue_asked_ms"] = double(at - start) / 1e6;
      break;
    }
  }
  if (posters.first) record["poster_asked_ms"] = double(*posters.first - start) / 1e6;
  // When the program first asked the catalogue host and the poster host for a connection.
  for (const auto& [key, link] : {std::pair{"catalogue_connected_ms", 0}, std::pair{"poster_connected_ms", 1}}) {
    for (auto at : network.links[link]->accepted_at()) {
      if (ns_of(at) >= start) {
        record[key] = double(ns_of(at) - start) / 1e6;
        break;
      }
    }
  }
  if (!profile.content) {
    pump_until([&] { return false; },
               std::chrono::milliseconds(std::max(0LL, (start + 10'000'000'000LL - now_ns()) / 1'000'000)));
    auto painted = screen->first_showing_now();
    record["card_by_10s"] = painted.has_value() && *painted - start <= 10'000'000'000LL;
  }
  emit(record);

  std::optional<Child> second;
  long long clicked = 0;
  const std::size_t catalogue_connections = network.links[0]->connections();
  const std::size_t poster_connections = network.links[1]->connections();
  switch (program) {
    case Program::lumavo: {
      std::string main = first_window("^Lumavo$");
      run_text({"xdotool", "mousemove", "--window", main, "120", "120"});
      pump_for(200ms);
      clicked = now_ns();
      run_text({"xdotool", "click", "1"});
      break;
    }
    case Program::baseline:
      pump_for(200ms);
      clicked = now_ns();
      (void)child->process.input().write_all("open\n");  // stands for the click
      break;
    case Program::chromium: {
      pump_for(200ms);
      clicked = now_ns();
      second = Child::spawn(chromium_argv(s, *profile_dir, site.origin() + player), false, env);
      break;
    }
  }
  pump_until([&] { return posters.playing.has_value(); }, kTimeout);
  json playing = {{"figure", "shaped_click_to_playing"}, {"profile", profile.name}, {"who", who}, {"round", round}};
  playing["ms"] = posters.playing ? json(double(*posters.playing - clicked) / 1e6) : json(nullptr);
  playing["controls"] = posters.controls;
  emit(playing);
  emit_timeline(catalogue, posters, network, record, start, clicked, catalogue_connections, poster_connections);
  if (second) (void)second->process.wait();
  finish(*child);
  if (profile_dir) fs::remove_all(*profile_dir);
}

std::uint16_t free_loopback_port() {
  auto probe = testing_support::ShapedLink::start(0, testing_support::LinkMode::reset);
  return probe ? (*probe)->port() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--lumavo") s.lumavo = value;
    else if (key == "--baseline") s.baseline = value;
    else if (key == "--samples") s.samples = value;
    else if (key == "--videojs") s.videojs = value;
    else if (key == "--rounds") s.rounds = std::stoi(value);
    else if (key == "--roundtrip") s.roundtrip = std::stoi(value);
    else if (key == "--chromium") s.chromium = value;
    else if (key == "--site") s.site = value;
    else if (key == "--playback") s.playback = std::stod(value);
    else if (key == "--scroll") s.scroll = std::stoi(value);
    else if (key == "--first-start") {
      s.first_start = value == "yes";
      s.warm_start = value == "warm";
    } else if (key == "--programs") s.programs = value;
    else if (key == "--no-baseline") s.baseline_too = value != "yes";
    else if (key == "--floor") s.floor = value == "yes";
    else if (key == "--heights") s.heights = {std::stoi(value)};
    else if (key == "--alt") {
      s.alt = true;
      std::istringstream words(value);
      for (std::string word; words >> word;) s.alt_env.push_back(word);
    } else if (key == "--network") {
      for (std::size_t at = 0; at <= value.size();) {
        auto comma = std::min(value.find(',', at), value.size());
        s.network.push_back(value.substr(at, comma - at));
        at = comma + 1;
      }
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  signal(SIGPIPE, SIG_IGN);

  const std::string cert = s.samples + "/server.pem";
  const std::string key = s.samples + "/server-key.pem";
  PosterServer posters;
  posters.media = fs::path(s.samples) / "media";
  if (!posters.start(cert, key)) return 1;

  // The catalogue, media and video host on the port the programs ask (843), or behind the shaped network's
  // link on that port; the content network on its own port likewise.
  const bool shaped = !s.network.empty();
  sample::Options options;
  options.cert_file = cert;
  options.key_file = key;
  options.port = shaped ? 0 : kCataloguePort;
  options.media_dir = s.samples + "/media";
  // The playback figures' lessons beside the sample media, made here, in a folder of this run.
  std::optional<fs::path> played;
  if (s.playback > 0) {
    char name[] = "/tmp/lumavo-bench-media-XXXXXX";
    if (!mkdtemp(name)) return 1;
    played = name;
    for (const auto& entry : fs::directory_iterator(options.media_dir)) {
      fs::create_symlink(fs::absolute(entry.path()), *played / entry.path().filename());
    }
    for (int height : {1080, 720}) {
      if (!make_lesson(*played / fmt::format("lesson-{}p.mp4", height), height, s.playback + 15)) {
        fmt::print(stderr, "ffmpeg could not make the {}p lesson\n", height);
        fs::remove_all(*played);
        return 1;
      }
    }
    options.media_dir = played->string();
  }
  struct RemoveMedia {
    std::optional<fs::path>& folder;
    ~RemoveMedia() {
      std::error_code ec;
      if (folder) fs::remove_all(*folder, ec);
    }
  } remove_media{played};
  sample::Options content_options = options;
  content_options.port = shaped ? 0 : kContentPort;
  content_options.media_dir.clear();
  content_options.static_dir = s.videojs;
  auto server = sample::Server::start(options);
  auto content = sample::Server::start(content_options);
  if (!server || !content) {
    fmt::print(stderr, "catalogue or content server: {}\n", (server ? content : server).error().message);
    return 1;
  }
  options.port = (*server)->port();  // the same ports when they start again for the peer
  content_options.port = (*content)->port();
  json lessons = (*server)->sample_catalogue();
  const std::uint16_t poster_port = shaped ? free_loopback_port() : posters.port;
  for (auto& lesson : lessons) {
    std::string poster = lesson["poster"];
    lesson["poster"] = fmt::format("https://localhost:{}/poster/{}", poster_port, poster.substr(poster.rfind('/') + 1));
    std::string video = lesson["videoUrl"];
    lesson["videoUrl"] = fmt::format("https://localhost:{}{}", kCataloguePort, video.substr(video.find("/media/")));
  }
  (*server)->set_default_answer(sample::Answer{.status = 200, .body = lessons.dump()});
  const std::string player = player_path(lessons.at(0));
  json answer = lessons;  // what the catalogue server answers now
  // The server lets one origin read its answers: the programs' own, or the peer's for its runs.
  auto serve_origin = [&](const std::string& origin) {
    if (options.allowed_origin == origin) return true;
    server->reset();
    content->reset();
    options.allowed_origin = content_options.allowed_origin = origin;
    auto again = sample::Server::start(options);
    auto again_content = sample::Server::start(content_options);
    if (!again || !again_content) {
      fmt::print(stderr, "catalogue or content server: {}\n", (again ? again_content : again).error().message);
      return false;
    }
    (*again)->set_default_answer(sample::Answer{.status = 200, .body = answer.dump()});
    server = std::move(again);
    content = std::move(again_content);
    return true;
  };
  const std::string own_origin = options.allowed_origin;
  SiteServer site;
  site.root = s.site;
  const bool peer = !s.chromium.empty() && !s.site.empty();
  if (peer && !site.start(cert, key)) return 1;

  if (s.roundtrip > 0) {
    auto child = Child::spawn({s.baseline, "--pin", cert, "--roundtrip", std::to_string(s.roundtrip)}, true);
    if (!child) return 1;
    std::optional<std::string> line;
    pump_until(
        [&] {
          child->poll();
          for (const auto& l : child->lines) {
            if (l.starts_with("roundtrip")) line = l;
          }
          return line.has_value();
        },
        kTimeout);
    finish(*child);
    if (!line || !line->starts_with("roundtrip ")) {
      fmt::print(stderr, "baseline round trip: {}\n", line ? *line : "no answer");
      return 1;
    }
    emit({{"figure", "roundtrip"}, {"who", "baseline"}, {"result", json::parse(line->substr(10))}});
    return 0;
  }

  if (s.scroll > 0) {
    // A long catalogue: the samples over and over, each lesson with an id and a description of its own.
    answer = json::array();
    for (std::size_t i = 0; i < 10000; ++i) {
      json lesson = lessons[i % lessons.size()];
      lesson["id"] = i + 1;
      lesson["description"] = fmt::format("Lesson {} — {}", i + 1, lesson["description"].get<std::string>());
      answer.push_back(std::move(lesson));
    }
    (*server)->set_default_answer(sample::Answer{.status = 200, .body = answer.dump()});
    for (int round = 0; round < s.rounds; ++round) {
      std::vector<std::function<void()>> runs = {[&] { scroll_lumavo(s, posters, round); }};
      if (s.alt) runs.push_back([&] { scroll_lumavo(s, posters, round, true); });
      if (s.baseline_too) runs.push_back([&] { scroll_baseline(s, posters, round); });
      if (peer) {
        runs.push_back([&] {
          if (!serve_origin(site.origin())) return;
          scroll_chromium(s, posters, site, round);
          serve_origin(own_origin);
        });
      }
      for (std::size_t i = 0; i < runs.size(); ++i) runs[(i + static_cast<std::size_t>(round)) % runs.size()]();
    }
    return 0;
  }

  if (s.playback > 0) {
    for (int round = 0; round < s.rounds; ++round) {
      for (int height : s.heights) {
        // The first card plays the lesson of this size.
        answer = lessons;
        std::string video = answer[0]["videoUrl"];
        answer[0]["videoUrl"] = fmt::format("{}lesson-{}p.mp4", video.substr(0, video.rfind('/') + 1), height);
        (*server)->set_default_answer(sample::Answer{.status = 200, .body = answer.dump()});
        const std::string path = player_path(answer[0]);
        const std::string size = fmt::format("{}p", height);
        std::vector<std::function<void()>> runs = {[&] { playback_lumavo(s, posters, lessons.size(), size, round); }};
        if (s.alt) runs.push_back([&] { playback_lumavo(s, posters, lessons.size(), size, round, true); });
        if (s.baseline_too) runs.push_back([&] { playback_baseline(s, posters, lessons.size(), path, size, round); });
        const std::string lesson = answer[0]["videoUrl"];
        if (s.floor) runs.push_back([&] { playback_baseline(s, posters, lessons.size(), path, size, round, lesson); });
        for (const bool least : {false, true}) {
          if (!peer || (least && !s.floor)) continue;
          runs.push_back([&, least] {
            if (!serve_origin(site.origin())) return;
            playback_chromium(s, posters, site, lessons.size(), path, size, round, least ? lesson : std::string());
            serve_origin(own_origin);
          });
        }
        for (std::size_t i = 0; i < runs.size(); ++i) runs[(i + static_cast<std::size_t>(round)) % runs.size()]();
      }
    }
    return 0;
  }

  if (shaped) {
    site.probe = bench::probe_script(posters.frame_url(), posters.playing_url());
    const Targets targets{options.port, posters.port, poster_port, content_options.port};
    // What the road to the first card and to playing carries, for the floor bench/network_report.py works out.
    const auto file_size = [&](const std::string& address) {
      std::error_code ec;
      gchar* plain = g_uri_unescape_string(address.c_str(), nullptr);
      const std::string name = fs::path(plain ? plain : address).filename().string();
      g_free(plain);
      const auto size = fs::file_size(posters.media / name, ec);
      return ec ? 0 : static_cast<long long>(size);
    };
    emit({{"figure", "shaped_sizes"},
          {"catalogue_bytes", lessons.dump().size()},
          {"poster_bytes", file_size(lessons.at(0)["poster"].get<std::string>())},
          {"video_bytes", file_size(lessons.at(0)["videoUrl"].get<std::string>())},
          {"profiles", [] {
             json all = json::object();
             for (const Profile& p : kProfiles)
               all[p.name] = {{"delay_us", p.line.delay.count()}, {"bytes_per_second", p.line.down_bytes_per_second}};
             return all;
           }()}});
    for (int round = 0; round < s.rounds; ++round) {
      for (const std::string& name : s.network) {
        const Profile* profile = nullptr;
        for (const Profile& p : kProfiles) {
          if (name == p.name) profile = &p;
        }
        if (!profile) {
          fmt::print(stderr, "no network profile {}\n", name);
          return 1;
        }
        auto network = open_network(*profile, targets);
        if (!network) return 1;
        std::vector<Program> programs;
        const auto wanted = [&](std::string_view program) {
          return ("," + s.programs + ",").contains(fmt::format(",{},", program));
        };
        if (wanted("lumavo")) programs.push_back(Program::lumavo);
        if (wanted("baseline")) programs.push_back(Program::baseline);
        if (peer && wanted("chromium")) programs.push_back(Program::chromium);
        for (std::size_t i = 0; i < programs.size(); ++i) {
          const Program program = programs[(i + static_cast<std::size_t>(round)) % programs.size()];
          if (program == Program::chromium && !serve_origin(site.origin())) return 1;
          measure_shaped(s, posters, site, **server, *network, lessons.size(), player, program, *profile, round);
          if (program == Program::chromium && !serve_origin(own_origin)) return 1;
        }
      }
    }
    return 0;
  }

  for (int round = 0; round < s.rounds; ++round) {
    // Each round in another order, so that none always runs on a warmer machine.
    std::vector<std::function<void()>> runs = {
        [&] { measure_lumavo(s, posters, lessons.size(), round); },
        [&] { measure_baseline(s, posters, lessons.size(), player, round, "baseline"); },
        [&] { measure_baseline(s, posters, lessons.size(), player, round, "baseline_never"); },
    };
    if (s.floor && own_home(s)) {
      // The least page asks for one poster.
      runs.push_back([&] { measure_baseline(s, posters, 1, player, round, "baseline_floor"); });
    }
    for (const bool least : {false, true}) {
      if (!peer || (least && !(s.floor && own_home(s)))) continue;
      runs.push_back([&, least] {
        if (!serve_origin(site.origin())) return;
        measure_chromium(s, posters, site, least ? 1 : lessons.size(), player, round, least);
        serve_origin(own_origin);
      });
    }
    for (std::size_t i = 0; i < runs.size(); ++i) runs[(i + static_cast<std::size_t>(round)) % runs.size()]();
  }
  return 0;
}
