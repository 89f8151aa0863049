/*
 * Runs an HTTPS server on the loopback address inside the calling thread's main context. Each
 * request passes through one catch-all handler, which adds the cross-origin headers, records the
 * request, settles the method and then gives the path to the first route that matches. A route
 * answers at once or parks the message in a table of delayed answers, from which a timer completes
 * it or a disconnect drops it. All state sits in one heap-allocated object whose address the
 * callbacks hold, so it must stay put and outlive them. It has no locks and relies on everything
 * running on that one thread.
 */
#include "tools/sample_server/server.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/glib/gptr.hpp"

namespace sample {

namespace fs = std::filesystem;
using shell::glib::adopt;
using shell::glib::error_text;
using shell::glib::GBytesPtr;
using shell::glib::GChars;
using shell::glib::GErrorPtr;
using shell::glib::GMainContextPtr;
using shell::glib::GPtr;
using shell::glib::GSourcePtr;

namespace {

constexpr std::string_view kCataloguePath = "/getAllLessons";
constexpr std::string_view kMediaPrefix = "/media/";
constexpr std::string_view kNotFound = "not found\n";

// The sample lessons; cmake/samples.cmake makes "<stem>.mp4" and "<stem>.jpg" for each of them.
// A lesson's id is its place in this table, so it stays the same whichever files are present.
struct SampleLesson {
  std::string_view stem;
  std::string_view description;
};
// Ids come from the position, so a new lesson belongs at the end; inserting or reordering entries
// renumbers the others.
constexpr std::array kSampleLessons{
    SampleLesson{"01 welcome", "第一课：欢迎来到 Lumavo — Lesson 1: Welcome to Lumavo"},
    SampleLesson{"02 颜色", "第二课：认识颜色 — Lesson 2: Colours"},
    SampleLesson{"03 shapes+sizes", "第三课：形状与大小 — Lesson 3: Shapes & sizes <b>not bold</b>"},
    SampleLesson{"04 counting", "第四课：数数 — Lesson 4: Counting to ten"},
    SampleLesson{"05 review", "第五课：复习 — Lesson 5: Review"},
};

// Keys are lower case and keep the dot, as path::extension returns it. The count must match the
// entries: a spare slot would hold an empty key, which a file without an extension would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kContentTypes{{
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".html", "text/html; charset=utf-8"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
}};

// Lowercases the extension before the lookup, so "A.JPG" becomes ".jpg" and gives "image/jpeg". An
// unknown or absent extension falls back to a generic binary type.
std::string_view content_type_for(const fs::path& file) {
  std::string ext = file.extension().string();
  std::ranges::transform(ext, ext.begin(),
                         [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<char>(c))); });
  const auto* hit =
      std::ranges::find(kContentTypes, std::string_view(ext), &std::pair<std::string_view, std::string_view>::first);
  return hit != kContentTypes.end() ? hit->second : std::string_view("application/octet-stream");
}

// Percent-encodes everything but unreserved characters, "/" included, so the result stays a single
// path segment: "03 shapes+sizes.mp4" becomes "03%20shapes%2Bsizes.mp4". The copy supplies the
// terminating zero that a string_view does not promise.
std::string escape_segment(std::string_view text) {
  const std::string copy(text);
  const GChars escaped(g_uri_escape_string(copy.c_str(), nullptr, FALSE));
  return escaped.get();
}

// Maps the decoded rest of a request path to a regular file inside `root` (a canonical folder), or
// nothing. A "." or ".." segment, an empty segment and anything that resolves (through links too)
// outside `root` is refused.
std::optional<fs::path> resolve_inside(const fs::path& root, std::string_view relative) {
  // A request for just the prefix, such as "/media/", ends here; folders are not listed.
  if (relative.empty()) return std::nullopt;
  fs::path candidate = root;
  std::size_t start = 0;
  // The test is <= so that a trailing slash still yields a last, empty segment: for "a/" the
  // second pass starts at 2, equal to the size, and refuses it. For "a/b" start goes 0, 2, 4 and
  // the loop ends.
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view segment = relative.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    candidate /= fs::path(std::string(segment));
    start = end + 1;
  }
  std::error_code ec;
  // Resolves symbolic links, and fails when the file does not exist, so the comparison below sees
  // the real location.
  const fs::path real = fs::canonical(candidate, ec);
  if (ec) return std::nullopt;
  // Compares whole path components, not characters: with root "/srv/media", the file
  // "/srv/media2/x" stops at "media2" and is refused. This holds only because both paths are
  // canonical.
  const auto [root_end, real_at] = std::ranges::mismatch(root, real);
  if (root_end != root.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

// One "bytes=" range of a Range header against a body of `size` bytes (RFC 9110 14.1.2). A header
// this server does not take (another unit, several ranges, bad syntax) means the whole body.
struct RangeChoice {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0, last = 0;  // inclusive, for Part
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only; a number too large for 64 bits saturates (it is past any end anyway).
std::optional<std::uint64_t> parse_position(std::string_view text) {
  // The digit check comes first, so a sign, a space or an empty string gives nothing, never a
  // number.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Checks syntax before size, so a malformed header yields Whole even for an empty body, and
// Unsatisfiable is kept for well-formed ranges that select no bytes. For a body of 1000 bytes,
// "bytes=900-2000" gives 900 to 999, "bytes=1000-" is unsatisfiable and "bytes=5-2" means the
// whole body.
RangeChoice choose_range(const char* header, std::uint64_t size) {
  using Kind = RangeChoice::Kind;
  if (header == nullptr) return {};
  const std::string_view value = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  // The length is tested first because the comparison reads six characters from a view that may be
  // shorter. The unit matches in either case.
  if (value.size() < kUnit.size() || g_ascii_strncasecmp(value.data(), kUnit.data(), kUnit.size()) != 0) return {};
  const std::string_view spec = trim(value.substr(kUnit.size()));
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));
  if (first_text.empty()) {  // "-N": the last N bytes
    const auto suffix = parse_position(last_text);
    if (!suffix) return {};
    // Handling size 0 here also keeps size - 1 below from wrapping around.
    if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable};
    // With size 1000, "-300" gives 700 to 999, and "-5000" is cut to the whole body, 0 to 999.
    return {Kind::Part, *suffix >= size ? 0 : size - *suffix, size - 1};
  }
  const auto first = parse_position(first_text);
  // An open end such as "200-" becomes the largest number, which the min below brings down to the
  // last byte.
  const auto last = last_text.empty() ? std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())
                                      : parse_position(last_text);
  if (!first || !last || *last < *first) return {};
  // An empty body always stops here, since every first position is at least 0; size - 1 on the
  // next line therefore cannot wrap.
  if (*first >= size) return {Kind::Unsatisfiable};
  return {Kind::Part, *first, std::min(*last, size - 1)};
}

// Turns a configured folder into the canonical form resolve_inside compares against; a missing
// path or one that is not a folder becomes an error that carries `what` to tell which setting it
// was.
std::expected<fs::path, shell::Error> canonical_dir(const std::string& dir, std::string_view what) {
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  if (ec) return std::unexpected(shell::Error{fmt::format("{} folder {}: {}", what, dir, ec.message())});
  if (!fs::is_directory(real, ec))
    return std::unexpected(shell::Error{fmt::format("{} folder {} is not a folder", what, dir)});
  return real;
}

// The text is copied into the message, so callers may pass a temporary string.
void set_text(SoupServerMessage* msg, unsigned status, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

enum class MethodKind { Read, Preflight };
constexpr std::array<std::pair<std::string_view, MethodKind>, 3> kMethods{{
    {"GET", MethodKind::Read},
    {"HEAD", MethodKind::Read},
    {"OPTIONS", MethodKind::Preflight},
}};
constexpr const char* kAllowedMethods = "GET, HEAD, OPTIONS";

}  // namespace

// The state behind Server. Routes, the libsoup handler and the delayed entries all keep a raw
// pointer to it, so it is never moved; only the unique_ptr that owns it changes hands.
struct Server::Impl {
  // A request whose answer is held back. Holds the message weakly: the connection keeps it alive while
  // it is paused, and a client that goes away ends the wait.
  struct Delayed {
    Impl* owner = nullptr;
    // The entry's place in owner->delayed, by which both callbacks erase it.
    std::uint64_t key = 0;
    std::function<void(SoupServerMessage*)> respond;
    // GLib records the address of a weak reference, which is why the entry cannot be copied and
    // lives behind a unique_ptr in the map.
    GWeakRef message{};
    // Stays 0 until the signal is connected; the destructor then has nothing to disconnect.
    gulong disconnected_handler = 0;
    GSourcePtr timer;

    Delayed(Impl* impl, std::uint64_t k, std::function<void(SoupServerMessage*)> r, SoupServerMessage* msg)
        : owner(impl), key(k), respond(std::move(r)) {
      g_weak_ref_init(&message, msg);
    }
    Delayed(const Delayed&) = delete;
    Delayed& operator=(const Delayed&) = delete;
    ~Delayed() {
      // Both the timer and the signal carry a raw pointer to this entry, so both have to be cut
      // before its memory goes.
      timer.reset();
      // Gives a strong reference, or null when the message is already gone and its signal handlers
      // with it.
      if (const GPtr<SoupServerMessage> msg = adopt(static_cast<SoupServerMessage*>(g_weak_ref_get(&message)));
          msg && disconnected_handler != 0) {
        g_signal_handler_disconnect(msg.get(), disconnected_handler);
      }
      g_weak_ref_clear(&message);
    }
  };

  // Routes are tried in the order they were added, and the first match serves the request.
  struct Route {
    std::string path;  // the exact path, or a prefix ending in "/"
    bool exact = false;
    std::function<void(SoupServerMessage*, std::string_view)> serve;  // gets the rest after a prefix
  };

  Options options;
  fs::path media_root;   // canonical; empty when nothing is served under /media/
  fs::path static_root;  // canonical; empty when there is no static folder
  // The context that was the thread's default at start; delay timers are attached to it so that
  // they run in the same loop as the server.
  GMainContextPtr context;
  GPtr<SoupServer> soup;
  std::uint16_t bound_port = 0;
  std::vector<Route> routes;
  std::deque<Answer> queued;
  std::optional<Answer> default_answer;
  // Counts requests as they reach the route, before any delay. Preflights are answered earlier and
  // do not count.
  std::size_t catalogue_count = 0;
  // Holds preflights, refused methods and unknown paths too, since the entry is made before any of
  // these is decided.
  std::vector<Request> log;
  // Owns each held-back answer until its timer fires, its client disconnects or the server is torn
  // down.
  std::map<std::uint64_t, std::unique_ptr<Delayed>> delayed;
  std::uint64_t next_key = 0;

  ~Impl() {
    delayed.clear();  // before the connections go, so no callback of ours runs during the teardown
    // Null when start gave up before creating the server, for instance on a bad certificate.
    if (soup) {
      // The handler was registered with a raw pointer to this object, so it must not remain once
      // the object is gone.
      soup_server_remove_handler(soup.get(), "/");
      soup_server_disconnect(soup.get());
    }
  }

  // The port is known only after listening has succeeded; before that this would name port 0.
  std::string origin() const { return fmt::format("https://localhost:{}", bound_port); }

  std::string media_url(std::string_view file) const {
    return fmt::format("{}{}{}", origin(), kMediaPrefix, escape_segment(file));
  }

  // Looks at the folder on each call, so files added or removed while the server runs change the
  // result. Without a media folder the list is empty.
  nlohmann::json sample_catalogue() const {
    nlohmann::json lessons = nlohmann::json::array();
    if (media_root.empty()) return lessons;
    for (std::size_t i = 0; i < kSampleLessons.size(); ++i) {
      const SampleLesson& lesson = kSampleLessons[i];
      const std::string video = fmt::format("{}.mp4", lesson.stem);
      const std::string poster = fmt::format("{}.jpg", lesson.stem);
      std::error_code ec;
      // A lesson needs both files. Skipping one leaves the other ids alone: without lesson 2 the
      // list reads 1, 3, 4, 5. A failed lookup counts as absent.
      if (!fs::is_regular_file(media_root / video, ec) || !fs::is_regular_file(media_root / poster, ec)) continue;
      lessons.push_back({{"id", i + 1},
                         {"poster", media_url(poster)},
                         {"videoUrl", media_url(video)},
                         {"description", lesson.description}});
    }
    return lessons;
  }

  void add_cross_origin(SoupServerMessage* msg) const {
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    // Sent even when the origin does not match, because the presence of the headers below depends
    // on Origin and a cache must keep such answers apart.
    soup_message_headers_append(response, "Vary", "Origin");
    const char* origin_header = soup_message_headers_get_one(request, "Origin");
    // An exact comparison, with no wildcard. Another origin still gets its answer, but without the
    // headers a browser needs to let the page read it.
    if (origin_header == nullptr || options.allowed_origin != origin_header) return;
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", origin_header);
    // Browsers hide Content-Range and Accept-Ranges from scripts on cross-origin answers unless
    // they are named here.
    soup_message_headers_replace(response, "Access-Control-Expose-Headers",
                                 "Content-Length, Content-Range, Accept-Ranges");
  }

  // Sets only what is particular to a preflight; the allowed origin has already been added by
  // handle, and a browser needs both.
  static void answer_preflight(SoupServerMessage* msg) {
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(response, "Access-Control-Allow-Methods", kAllowedMethods);
    soup_message_headers_replace(response, "Access-Control-Allow-Headers", "Accept, Content-Type, Range");
    soup_message_headers_replace(response, "Access-Control-Max-Age", "600");
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
  }

  static void apply(SoupServerMessage* msg, const Answer& answer) {
    // A status such as 0 or 101 is no final answer, so the client gets a 500 that names the bad
    // value.
    if (answer.status < 200 || answer.status > 599) {
      set_text(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR,
               fmt::format("queued answer has the invalid status {}\n", answer.status));
      return;
    }
    // Keeps clients from reusing a stored answer, so that repeated fetches arrive here and take
    // the next one in the queue.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    soup_server_message_set_status(msg, answer.status, nullptr);
    // The body is copied because the Answer is a local, or belongs to a delayed entry that is
    // erased right after the reply. An empty content type sets none.
    soup_server_message_set_response(msg, answer.content_type.empty() ? nullptr : answer.content_type.c_str(),
                                     SOUP_MEMORY_COPY, answer.body.data(), answer.body.size());
  }

  // Takes the answer from the first source that has one: the queue, then the default, then the
  // sample lessons. The answer is fixed on arrival, so a delayed request keeps its turn even if
  // later ones are answered first.
  void serve_catalogue(SoupServerMessage* msg) {
    ++catalogue_count;
    Answer answer;
    if (!queued.empty()) {
      // Moved out, since a queued answer is used once; the default below is copied because it
      // serves again.
      answer = std::move(queued.front());
      queued.pop_front();
    } else if (default_answer) {
      answer = *default_answer;
    } else {
      answer.body = sample_catalogue().dump();
    }
    if (answer.delay_ms == 0) {
      apply(msg, answer);
      return;
    }
    // Read before the lambda's capture moves the answer away.
    const unsigned delay = answer.delay_ms;
    hold_back(msg, delay, [answer = std::move(answer)](SoupServerMessage* held) { apply(held, answer); });
  }

  // Answers the request with `respond` `delay` ms from now, holding up nothing else.
  void hold_back(SoupServerMessage* msg, unsigned delay, std::function<void(SoupServerMessage*)> respond) {
    const std::uint64_t key = next_key++;
    auto entry = std::make_unique<Delayed>(this, key, std::move(respond), msg);
    Delayed* raw = entry.get();
    // Without the pause libsoup would send the still empty response as soon as the handler
    // returns.
    soup_server_message_pause(msg);
    raw->disconnected_handler =
        g_signal_connect(msg, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                           auto* d = static_cast<Delayed*>(data);
                           // Destroys the entry and with it the timer, so `respond` never runs for
                           // a client that has left.
                           d->owner->delayed.erase(d->key);
                         }),
                         raw);
    raw->timer.reset(g_timeout_source_new(delay));
    g_source_set_callback(
        raw->timer.get(),
        +[](gpointer data) -> gboolean {
          auto* d = static_cast<Delayed*>(data);
          Impl* owner = d->owner;
          // The strong reference keeps the message alive while it is filled in and resumed. The
          // response must be complete before unpausing, which lets libsoup send it.
          if (const GPtr<SoupServerMessage> held =
                  adopt(static_cast<SoupServerMessage*>(g_weak_ref_get(&d->message)))) {
            d->respond(held.get());
            soup_server_message_unpause(held.get());
          }
          owner->delayed.erase(d->key);  // ends d and detaches this source
          // The entry is freed by now, so nothing after the erase may touch `d`.
          return G_SOURCE_REMOVE;
        },
        raw, nullptr);
    g_source_attach(raw->timer.get(), context.get());
    // Storing the entry last is fine because both callbacks run from this thread's main loop,
    // which cannot turn before this function returns. The raw pointer they hold stays valid, as
    // only the unique_ptr moves.
    delayed.emplace(key, std::move(entry));
  }

  // Reads the file fully, then cuts the requested range from it. It is static and takes its root
  // as a parameter, so media and static files share it.
  static void serve_file(SoupServerMessage* msg, const fs::path& root, std::string_view relative) {
    const std::optional<fs::path> file = resolve_inside(root, relative);
    gchar* data = nullptr;
    gsize length = 0;
    GError* raw_error = nullptr;
    // A refused path, a missing file and a failed read all give the same 404. When the path was
    // refused no read took place and raw_error is still null, which the owning pointer accepts.
    if (!file || !g_file_get_contents(file->c_str(), &data, &length, &raw_error)) {
      const GErrorPtr error(raw_error);
      set_text(msg, SOUP_STATUS_NOT_FOUND, kNotFound);
      return;
    }
    // Takes ownership of the buffer, so every return below releases it.
    const GBytesPtr whole(g_bytes_new_take(data, length));
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // Ranges are cut here. Without accumulation libsoup's own range code stays out of the way
    // (the one in Debian 12 mishandles a range that runs past the end of the body).
    soup_message_body_set_accumulate(body, FALSE);
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");

    const RangeChoice range =
        choose_range(soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range"), length);
    switch (range.kind) {
      case RangeChoice::Kind::Unsatisfiable:
        soup_message_headers_replace(response, "Content-Range", fmt::format("bytes */{}", length).c_str());
        soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
        return;
      case RangeChoice::Kind::Part: {
        soup_message_headers_replace(response, "Content-Range",
                                     fmt::format("bytes {}-{}/{}", range.first, range.last, length).c_str());
        soup_message_headers_replace(response, "Content-Type", std::string(content_type_for(*file)).c_str());
        soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
        // Both ends are inclusive, hence the + 1: 900 to 999 is 100 bytes. The part refers to the
        // memory of `whole` and keeps it alive.
        const GBytesPtr part(g_bytes_new_from_bytes(whole.get(), range.first, range.last - range.first + 1));
        soup_message_body_append_bytes(body, part.get());
        return;
      }
      case RangeChoice::Kind::Whole: break;
    }
    soup_message_headers_replace(response, "Content-Type", std::string(content_type_for(*file)).c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    if (length > 0) soup_message_body_append_bytes(body, whole.get());
  }

  // The cross-origin headers come first so that errors and preflights carry them as well; the log
  // entry comes before the method check so that refused requests are recorded.
  void handle(SoupServerMessage* msg) {
    add_cross_origin(msg);
    const std::string_view method(soup_server_message_get_method(msg));
    // libsoup hands the path over already percent-decoded, with dot segments resolved (whatever the
    // address's flags say), so it is not decoded again here: "100%25.jpg" names the file "100%.jpg".
    const char* raw_path = g_uri_get_path(soup_server_message_get_uri(msg));
    const std::string_view path(raw_path != nullptr ? raw_path : "");
    const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
    // Stays 0 when the peer has no internet socket address.
    std::uint16_t peer_port = 0;
    if (GSocketAddress* peer = soup_server_message_get_remote_address(msg); G_IS_INET_SOCKET_ADDRESS(peer))
      peer_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(peer));
    log.push_back(
        {std::string(method), std::string(path), std::chrono::steady_clock::now(), range ? range : "", peer_port});
    // The comparison is case-sensitive, as HTTP methods are: "get" is refused with 405.
    const auto* kind = std::ranges::find(kMethods, method, &std::pair<std::string_view, MethodKind>::first);
    if (kind == kMethods.end()) {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", kAllowedMethods);
      set_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed\n");
      return;
    }
    if (kind->second == MethodKind::Preflight) {
      answer_preflight(msg);
      return;
    }
    for (const Route& route : routes) {
      if (route.exact ? path == route.path : path.starts_with(route.path)) {
        // For "/media/a.jpg" the route receives "a.jpg"; an exact route receives an empty rest.
        route.serve(msg, route.exact ? std::string_view() : path.substr(route.path.size()));
        return;
      }
    }
    set_text(msg, SOUP_STATUS_NOT_FOUND, kNotFound);
  }

  // Needs the two roots and the options in place, since they decide which routes exist. The media
  // route comes before the static one, so it wins if both prefixes match.
  void build_routes() {
    routes.push_back({std::string(kCataloguePath), true,
                      [this](SoupServerMessage* msg, std::string_view) { serve_catalogue(msg); }});
    if (!media_root.empty()) {
      routes.push_back({std::string(kMediaPrefix), false, [this](SoupServerMessage* msg, std::string_view rest) {
                          if (options.media_delay_ms == 0) {
                            serve_file(msg, media_root, rest);
                            return;
                          }
                          // `rest` is only a view into the request's path, so the lambda, which
                          // runs later, keeps its own copy.
                          hold_back(msg, options.media_delay_ms,
                                    [this, file = std::string(rest)](SoupServerMessage* held) {
                                      serve_file(held, media_root, file);
                                    });
                        }});
    }
    if (!static_root.empty()) {
      routes.push_back({options.static_prefix, false,
                        [this](SoupServerMessage* msg, std::string_view rest) { serve_file(msg, static_root, rest); }});
    }
  }
};

// Checks the settings and loads the certificate before creating the server, and starts listening
// only once routes and handler are in place. Each failure returns early, and destroying the Impl
// undoes what was set up so far.
std::expected<std::unique_ptr<Server>, shell::Error> Server::start(Options options) {
  auto impl = std::make_unique<Impl>();
  // The size test runs first, so front and back are never called on an empty string. It also
  // rejects "/" alone, which would match every path. The closing slash keeps "/8.10.0/" from
  // matching "/8.10.0x".
  if (options.static_prefix.size() < 2 || options.static_prefix.front() != '/' || options.static_prefix.back() != '/') {
    return std::unexpected(shell::Error{
        fmt::format("static prefix \"{}\" must start and end with \"/\" and name a folder", options.static_prefix)});
  }
  if (!options.media_dir.empty()) {
    auto root = canonical_dir(options.media_dir, "media");
    if (!root) return std::unexpected(root.error());
    impl->media_root = *std::move(root);
  }
  if (!options.static_dir.empty()) {
    auto root = canonical_dir(options.static_dir, "static");
    if (!root) return std::unexpected(root.error());
    impl->static_root = *std::move(root);
  }

  GError* raw_error = nullptr;
  const GPtr<GTlsCertificate> certificate =
      adopt(g_tls_certificate_new_from_files(options.cert_file.c_str(), options.key_file.c_str(), &raw_error));
  if (!certificate) {
    const GErrorPtr error(raw_error);
    return std::unexpected(shell::Error{fmt::format("cannot load certificate {} with key {}: {}", options.cert_file,
                                                    options.key_file, error_text(error))});
  }

  // From here on the parameter is moved from, so the rest reads impl->options.
  impl->options = std::move(options);
  // Returns a new reference, to the global default context if the thread has none of its own, and
  // the pointer takes it over.
  impl->context.reset(g_main_context_ref_thread_default());
  impl->soup = adopt(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate.get(), "server-header",
                                              "lumavo-sample-server", nullptr)));
  impl->build_routes();
  if (impl->options.log_requests) {
    g_signal_connect(impl->soup.get(), "request-finished",
                     G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer) {
                       // The path arrives decoded: encode it again so that each request stays one line.
                       const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
                       // Slashes stay readable, while a line break in the path is printed as
                       // "%0A".
                       const GChars shown(g_uri_escape_string(path != nullptr ? path : "",
                                                              G_URI_RESERVED_CHARS_ALLOWED_IN_PATH, FALSE));
                       fmt::print("{} {} {}\n", soup_server_message_get_method(msg), shown.get(),
                                  soup_server_message_get_status(msg));
                       // Standard output is buffered when it goes to a pipe or file; flushing
                       // makes each line visible at once.
                       std::fflush(stdout);
                     }),
                     nullptr);
  }
  // libsoup picks the handler with the longest matching path, so "/" receives everything. The
  // pointer passed as data stays valid when the unique_ptr is later moved into the Server.
  soup_server_add_handler(
      impl->soup.get(), "/",
      +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        static_cast<Impl*>(data)->handle(msg);
      },
      impl.get(), nullptr);

  const GPtr<GInetAddress> loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const GPtr<GSocketAddress> address = adopt(g_inet_socket_address_new(loopback.get(), impl->options.port));
  // raw_error is still null here, as GLib requires, because the certificate call succeeded. HTTPS
  // listening relies on the certificate given at construction.
  if (!soup_server_listen(impl->soup.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, &raw_error)) {
    const GErrorPtr error(raw_error);
    return std::unexpected(
        shell::Error{fmt::format("cannot listen on 127.0.0.1:{}: {}", impl->options.port, error_text(error))});
  }
  const shell::glib::GUriListPtr uris(soup_server_get_uris(impl->soup.get()));
  // Asks the server for its port instead of using the option, because with port 0 the system
  // chooses one.
  if (uris) impl->bound_port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  if (impl->bound_port == 0) return std::unexpected(shell::Error{std::string("the server reports no listening port")});
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
Server::~Server() = default;

std::uint16_t Server::port() const { return impl_->bound_port; }
std::string Server::origin() const { return impl_->origin(); }

// Adds behind any answers still waiting; it does not replace them.
void Server::queue_answers(std::vector<Answer> answers) {
  std::ranges::move(answers, std::back_inserter(impl_->queued));
}
void Server::set_default_answer(Answer answer) { impl_->default_answer = std::move(answer); }
std::size_t Server::catalogue_requests() const { return impl_->catalogue_count; }
nlohmann::json Server::sample_catalogue() const { return impl_->sample_catalogue(); }
// A reference to the live log, not a snapshot: it grows as requests arrive, and growth can
// invalidate references and iterators to its elements.
const std::vector<Request>& Server::requests() const { return impl_->log; }

}  // namespace sample
