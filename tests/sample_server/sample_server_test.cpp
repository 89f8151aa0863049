// The sample server, driven over real HTTPS on loopback: a libsoup client that trusts the sample
// certificate for the HTTP-level checks, a raw TLS socket for request lines no client would send,
// and the real executable as a child process.
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/glib/gptr.hpp"
#include "shell/launch.hpp"
#include "tools/sample_server/server.hpp"

namespace {

namespace fs = std::filesystem;
using shell::glib::adopt;
using shell::glib::GPtr;

// Matched as a whole string. sample_options() sets no allowed origin, so tests that expect this
// value echoed back rely on it being the server's built-in default.
constexpr std::string_view kOrigin = "lumavo://localhost";

// A GLib critical or warning (a misused libsoup call, say) fails the run instead of scrolling by.
class StrictGlib : public ::testing::Environment {
 public:
  void SetUp() override {
    // The call replaces the whole mask, so G_LOG_FATAL_MASK is repeated here to keep GLib's own
    // fatal levels fatal beside the two added ones.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  }
};
// Registered while the program's globals are initialised, which is before any test can run.
// GoogleTest takes ownership of the environment, so nothing here deletes it, and the variable
// exists only to carry the call.
[[maybe_unused]] const ::testing::Environment* const kStrictGlib = ::testing::AddGlobalTestEnvironment(new StrictGlib);
constexpr unsigned kHangGuardSeconds = 60;  // only ends a test that would otherwise never end

// Reads in binary so that lengths and bytes can be compared with an HTTP body. A file that cannot
// be opened yields an empty string rather than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is closed when the function returns, so a server started or asked afterwards sees the
// complete file.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs the default main context until `done` holds; false if the hang guard ran out first.
bool pump_until(const std::function<bool()>& done) {
  // Written by the timeout callback through a raw pointer. It is a local of this call, so the
  // source must be gone from the context once the guard is released on return.
  bool expired = false;
  const shell::glib::GSourcePtr guard(g_timeout_source_new_seconds(kHangGuardSeconds));
  g_source_set_callback(
      guard.get(),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        // One firing is enough: the flag stays set, and the loop below ends on it.
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  // Attached to the default context, the guard also wakes the loop below. That loop blocks in
  // g_main_context_iteration until some source is ready, so without the guard an idle context
  // would sleep on and the flag would not be looked at.
  g_source_attach(guard.get(), nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // Asked once more instead of returning !expired, so a condition that came true in the same
  // iteration in which the guard fired still counts as success.
  return done();
}

// Runs blocking client code on a worker thread while this thread keeps serving.
template <typename F>
auto off_thread(F&& work) -> decltype(work()) {
  // Declared before the future: locals are destroyed in reverse order and the future of std::async
  // waits for its thread, so the worker cannot touch this flag or `work` after they are gone.
  std::atomic<bool> finished = false;
  auto result = std::async(std::launch::async, [&] {
    auto value = work();
    finished = true;
    // Setting the flag does not by itself end a blocked main loop iteration. The wakeup comes
    // after the store, so when the loop in pump_until turns round it finds the flag already true.
    g_main_context_wakeup(nullptr);
    return value;
  });
  // Pumping here is what lets the in-process server answer the worker: its requests are handled on
  // this thread's main context, and a plain result.get() would leave both sides waiting for each
  // other.
  EXPECT_TRUE(pump_until([&] { return finished.load(); })) << "worker did not finish";
  return result.get();
}

// Owns one fresh folder and everything later put into it. Copying is ruled out because two owners
// would both delete the same tree.
struct TempDir {
  fs::path path;
  TempDir() {
    const shell::glib::GChars made(g_dir_make_tmp("lumavo-sample-XXXXXX", nullptr));
    path = made.get();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The overload with an error code is used because this is a destructor: a folder that cannot
    // be removed is left behind instead of an exception ending the program.
    std::error_code ec;
    // remove_all deletes symbolic links themselves and does not follow them. The path test depends
    // on that, as it puts links inside the tree that point back to the tree's own root.
    fs::remove_all(path, ec);
  }
};

// Either `error` is set and the other fields keep their defaults, or it is empty and they describe
// the answer. A 404 or 503 is an answer, so tests check `error` first and then `status`.
struct Reply {
  std::string error;  // empty when an HTTP answer arrived
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased; repeats joined with ", "
  std::string body;

  // `name` has to be given in lower case, since that is how the keys are stored. An absent header
  // gives nullopt, which keeps it apart from a header present with an empty value.
  std::optional<std::string> header(const std::string& name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// A libsoup client trusting exactly the sample certificate.
class Client {
 public:
  // Shared between the caller and the running request, so a test may drop its handle early and the
  // callback still has somewhere to write. The fields are meaningful once `done` is true, and only
  // a turning main loop makes it so.
  struct Pending {
    bool done = false;
    std::size_t finished_as = 0;  // 1 for the first request of this client to finish, and so on
    Reply reply;
  };

  Client() {
    GError* raw = nullptr;
    // As the session's TLS database this takes the place of the system's certificate authorities,
    // so a server showing some other certificate fails the request instead of passing on the
    // machine's own trust.
    database_ = adopt(g_tls_file_database_new(LUMAVO_TEST_CERT, &raw));
    const shell::glib::GErrorPtr error(raw);
    EXPECT_TRUE(database_) << shell::glib::error_text(error);
    session_ = adopt(SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "tls-database", database_.get(), nullptr)));
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    // Cancelling only asks the requests to end. Each one still reports to finished(), which uses
    // this client through a raw pointer, so the destructor has to keep the loop turning until the
    // last callback has run.
    for (const auto& cancellable : in_flight_) g_cancellable_cancel(cancellable.get());
    pump_until([this] { return in_flight_count_ == 0; });
  }

  // Sends without waiting, for tests that need several requests open at once. The result fills in
  // only while the default main context runs, through pump_until or another fetch().
  std::shared_ptr<Pending> start(const std::string& method, const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto pending = std::make_shared<Pending>();
    SoupMessage* raw_message = soup_message_new(method.c_str(), url.c_str());
    if (raw_message == nullptr) {
      // An address libsoup cannot parse completes at once without touching the network.
      // `finished_as` stays 0, as such a request takes no place in the finishing order.
      pending->done = true;
      pending->reply.error = "bad address " + url;
      return pending;
    }
    // Everything the callback will need travels in one heap object. It also keeps the message
    // alive until its status and headers have been read.
    auto call = std::make_unique<Call>(Call{this, pending, adopt(raw_message), adopt(g_cancellable_new())});
    for (const auto& [name, value] : headers) {
      soup_message_headers_replace(soup_message_get_request_headers(raw_message), name.c_str(), value.c_str());
    }
    // A second reference, held by the client so the destructor can cancel requests whose Call
    // belongs to the callback by then.
    in_flight_.push_back(shell::glib::retain(call->cancellable.get()));
    ++in_flight_count_;
    // Ownership passes to the callback as its user data; finished() puts it back into a
    // unique_ptr. Nothing in this function may free it from here on.
    Call* raw_call = call.release();
    soup_session_send_and_read_async(session_.get(), raw_message, G_PRIORITY_DEFAULT, raw_call->cancellable.get(),
                                     &Client::finished, raw_call);
    return pending;
  }

  // Waits by pumping rather than with a blocking send, because the server usually lives on this
  // same thread and could not answer otherwise. If the guard runs out, the failure is recorded and
  // the reply is still blank: empty error, status 0.
  Reply fetch(const std::string& method, const std::string& url,
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    const auto pending = start(method, url, headers);
    EXPECT_TRUE(pump_until([&] { return pending->done; })) << method << " " << url << " never finished";
    return pending->reply;
  }

 private:
  struct Call {
    // Not owned. It stays valid because ~Client waits for the outstanding callbacks.
    Client* client;
    std::shared_ptr<Pending> pending;
    GPtr<SoupMessage> message;
    GPtr<GCancellable> cancellable;
  };

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes the Call back from start(), so it is freed on every way out of this function.
    const std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* raw = nullptr;
    const shell::glib::GBytesPtr body(soup_session_send_and_read_finish(SOUP_SESSION(source), result, &raw));
    const shell::glib::GErrorPtr error(raw);
    Reply& reply = call->pending->reply;
    // Set for failures below HTTP, such as a refused connection, a certificate that is not trusted
    // or a cancelled request. Any HTTP status lands in the other branch.
    if (error) {
      reply.error = shell::glib::error_text(error);
    } else {
      reply.status = soup_message_get_status(call->message.get());
      soup_message_headers_foreach(
          soup_message_get_response_headers(call->message.get()),
          +[](const char* name, const char* value, gpointer map) {
            // Header names are case-insensitive, and servers differ in how they write them, so the
            // map is keyed by the lower-case form.
            const shell::glib::GChars lower(g_ascii_strdown(name, -1));
            std::string& slot = (*static_cast<std::map<std::string, std::string>*>(map))[lower.get()];
            // Called once per header line. Two lines "Vary: Origin" and "Vary: Accept" therefore
            // leave "Origin, Accept" under "vary".
            slot += slot.empty() ? std::string(value) : fmt::format(", {}", value);
          },
          &reply.headers);
      gsize size = 0;
      // GLib may return a null pointer for an empty body, so the assignment below gives the string
      // a valid pointer together with a length of 0.
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
      reply.body.assign(bytes != nullptr ? bytes : "", size);
    }
    Client* client = call->client;
    // Incremented before it is stored, so numbering starts at 1 and 0 keeps meaning "not
    // finished". The count is per client: finishing order can be compared only between requests of
    // the same Client.
    call->pending->finished_as = ++client->finished_count_;
    call->pending->done = true;
    // Each request has a cancellable of its own, so comparing addresses removes exactly this one.
    std::erase_if(client->in_flight_, [&](const GPtr<GCancellable>& c) { return c.get() == call->cancellable.get(); });
    // This is the count ~Client waits on. It drops last, after everything else that touches the
    // client.
    --client->in_flight_count_;
  }

  GPtr<GTlsDatabase> database_;
  GPtr<SoupSession> session_;
  std::vector<GPtr<GCancellable>> in_flight_;
  std::size_t in_flight_count_ = 0;
  std::size_t finished_count_ = 0;
};

// One request written byte for byte over TLS (so no client tidies its path first); returns the
// status code and body, or an error text. Blocking: call it through off_thread.
struct RawReply {
  std::string error;
  unsigned status = 0;
  std::string body;
};
// Every failure before an answer arrives comes back in `error`, since the function runs on a
// worker thread and leaves the assertions to the test.
RawReply raw_request(std::uint16_t port, const std::string& request_target) {
  RawReply out;
  GError* raw = nullptr;
  const GPtr<GSocketClient> socket_client = adopt(g_socket_client_new());
  const GPtr<GSocketConnection> tcp =
      adopt(g_socket_client_connect_to_host(socket_client.get(), "127.0.0.1", port, nullptr, &raw));
  if (!tcp) {
    out.error = shell::glib::error_text(shell::glib::GErrorPtr(raw));
    return out;
  }
  const GPtr<GSocketConnectable> identity = adopt(g_network_address_new("localhost", port));
  const GPtr<GIOStream> tls = adopt(g_tls_client_connection_new(G_IO_STREAM(tcp.get()), identity.get(), &raw));
  const GPtr<GTlsDatabase> database = adopt(g_tls_file_database_new(LUMAVO_TEST_CERT, nullptr));
  if (!tls || !database) {
    out.error = shell::glib::error_text(shell::glib::GErrorPtr(raw));
    return out;
  }
  // Has to happen before the handshake, which is when the certificate is judged. With the default
  // database the sample certificate would not be trusted.
  g_tls_connection_set_database(G_TLS_CONNECTION(tls.get()), database.get());
  if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, &raw)) {
    out.error = shell::glib::error_text(shell::glib::GErrorPtr(raw));
    return out;
  }
  // The target goes in exactly as given, dot segments and percent signs included. "Connection:
  // close" makes the server end the stream after its answer, which is how the read loop below
  // knows it has everything.
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: localhost:{}\r\nConnection: close\r\n\r\n", request_target, port);
  if (!g_output_stream_write_all(g_io_stream_get_output_stream(tls.get()), request.data(), request.size(), nullptr,
                                 nullptr, &raw)) {
    out.error = shell::glib::error_text(shell::glib::GErrorPtr(raw));
    return out;
  }
  std::string answer;
  std::array<char, 4096> buffer{};
  for (;;) {
    const gssize got =
        g_input_stream_read(g_io_stream_get_input_stream(tls.get()), buffer.data(), buffer.size(), nullptr, &raw);
    if (got < 0) {
      shell::glib::GErrorPtr error(raw);
      // An error matters only if nothing was received; otherwise the bytes collected so far are
      // parsed as the answer.
      if (answer.empty()) out.error = shell::glib::error_text(error);
      break;  // a TLS close without close_notify after the answer is fine
    }
    if (got == 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (!out.error.empty()) return out;
  // "HTTP/1.1 404 Not Found\r\n...\r\n\r\nbody"
  const std::size_t space = answer.find(' ');
  // The first blank line ends the headers. An answer lacking it, or lacking a space in its status
  // line, is reported with its first 80 characters at most.
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (space == std::string::npos || head_end == std::string::npos) {
    out.error = "malformed answer: " + answer.substr(0, 80);
    return out;
  }
  // In "HTTP/1.1 404 Not Found" the first space is at index 8, so the three characters from index
  // 9, "404", are converted.
  out.status = static_cast<unsigned>(std::stoul(answer.substr(space + 1, 3)));
  // Skips the four characters of the blank line. The rest is taken as it came, with no transfer
  // decoding, so comparing bodies relies on the server sending them unchunked.
  out.body = answer.substr(head_end + 4);
  return out;
}

// Port, allowed origin, static folder and prefix are left at their defaults. Tests start a second
// server while the first one still runs, so the default port must not be a fixed one.
sample::Options sample_options() {
  sample::Options options;
  options.cert_file = LUMAVO_TEST_CERT;
  options.key_file = LUMAVO_TEST_KEY;
  options.media_dir = LUMAVO_TEST_MEDIA_DIR;
  return options;
}

// Returns a value, so it cannot use the ASSERT macros: it records the failure and returns null,
// and the caller has to check the pointer before using it.
std::unique_ptr<sample::Server> start_server(sample::Options options) {
  auto server = sample::Server::start(std::move(options));
  if (!server) {
    ADD_FAILURE() << "server did not start: " << server.error().message;
    return nullptr;
  }
  return std::move(*server);
}

// --- the catalogue ---------------------------------------------------------------------------

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = start_server(sample_options());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use `server`
    // without checking it again.
    ASSERT_TRUE(server);
  }
  // Asks the current server on each call, so a test that replaces `server` gets addresses with the
  // new port. An address built earlier keeps the old one.
  std::string url(std::string_view path) const { return server->origin() + std::string(path); }

  std::unique_ptr<sample::Server> server;
  // Declared after the server and so destroyed before it: the client's destructor can finish its
  // open requests while the server still exists.
  Client client;
};

TEST_F(CatalogueTest, DefaultAnswerIsTheSampleLessonsWithWorkingAddresses) {
  const Reply reply = client.fetch("GET", url("/getAllLessons"), {{"Origin", std::string(kOrigin)}});
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.header("access-control-allow-origin"), std::string(kOrigin));
  EXPECT_EQ(server->catalogue_requests(), 1u);

  const auto lessons = nlohmann::json::parse(reply.body);
  ASSERT_TRUE(lessons.is_array());
  // Compared as parsed JSON, so the order of keys and the spacing play no part here. The queue
  // test compares the text itself.
  EXPECT_EQ(lessons, server->sample_catalogue());
  ASSERT_EQ(lessons.size(), 5u) << "cmake/samples.cmake makes five lessons";

  std::vector<std::string> ids;
  bool some_chinese = false;
  for (const auto& lesson : lessons) {
    ASSERT_TRUE(lesson.contains("id") && lesson.contains("poster") && lesson.contains("videoUrl") &&
                lesson.contains("description"))
        << lesson.dump();
    // Stored as JSON text so that ids of different types can share one list: the number 1 becomes
    // 1 and the string "1" keeps its quotes, so the two count as different.
    ids.push_back(lesson["id"].dump());
    const std::string description = lesson["description"];
    // In UTF-8 every byte of a non-ASCII character is 0x80 or above. The cast is needed because
    // char may be signed, in which case such bytes would be negative and the comparison false.
    some_chinese =
        some_chinese || std::ranges::any_of(description, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });

    const std::string poster = lesson["poster"], video = lesson["videoUrl"];
    EXPECT_TRUE(poster.starts_with(server->origin() + "/media/")) << poster;
    EXPECT_TRUE(video.starts_with(server->origin() + "/media/")) << video;
    EXPECT_EQ(poster.find(' '), std::string::npos) << "addresses are percent-encoded: " << poster;

    const Reply image = client.fetch("GET", poster);
    EXPECT_EQ(image.status, 200u) << poster;
    EXPECT_EQ(image.header("content-type"), "image/jpeg") << poster;
    // FF D8 is the marker that opens every JPEG, so this catches an error page or a wrong file
    // sent under the right content type.
    EXPECT_TRUE(image.body.starts_with("\xFF\xD8")) << "not a JPEG: " << poster;
    // HEAD checks that the address works and what type it has without transferring the video.
    const Reply clip = client.fetch("HEAD", video);
    EXPECT_EQ(clip.status, 200u) << video;
    EXPECT_EQ(clip.header("content-type"), "video/mp4") << video;
  }
  // adjacent_find sees only equal neighbours, so duplicates have to be brought together first.
  std::ranges::sort(ids);
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end()) << "ids are unique";
  EXPECT_TRUE(some_chinese);
}

TEST_F(CatalogueTest, CrossOriginHeadersFollowTheRequestOrigin) {
  TempDir dist;
  write_file(dist.path / "video.min.js", "/* player */");
  sample::Options options = sample_options();
  options.static_dir = dist.path.string();
  // The new server is started before the assignment destroys the one from SetUp, so both run for a
  // moment on different ports. Addresses must be built after this line.
  server = start_server(options);
  ASSERT_TRUE(server);

  const std::string video = server->sample_catalogue().at(0).at("videoUrl");
  struct Case {
    std::string address;
    std::optional<std::string> origin;
    // nullopt means the header must be missing altogether; an empty or different value would fail
    // too.
    std::optional<std::string> allowed;  // the expected Access-Control-Allow-Origin
  };
  const std::vector<Case> cases{
      {url("/getAllLessons"), std::string(kOrigin), std::string(kOrigin)},
      {url("/getAllLessons"), "https://elsewhere.example", std::nullopt},
      {url("/getAllLessons"), "lumavo://localhost.evil", std::nullopt},
      {url("/getAllLessons"), std::nullopt, std::nullopt},
      {video, std::string(kOrigin), std::string(kOrigin)},
      {url("/8.10.0/video.min.js"), std::string(kOrigin), std::string(kOrigin)},
      {url("/8.10.0/video.min.js"), "null", std::nullopt},
      {url("/no-such-thing"), std::string(kOrigin), std::string(kOrigin)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " from " + c.origin.value_or("(no origin)"));
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const Reply reply = client.fetch("GET", c.address, headers);
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.header("access-control-allow-origin"), c.allowed);
    // Expected even when no header was granted or no Origin sent. Otherwise a cache could keep
    // such an answer and hand it to the allowed page, which would then be refused.
    EXPECT_EQ(reply.header("vary"), "Origin");
  }
}

TEST_F(CatalogueTest, PreflightIsAnsweredAndNotCountedAsACatalogueRequest) {
  const Reply reply = client.fetch("OPTIONS", url("/getAllLessons"),
                                   {{"Origin", std::string(kOrigin)},
                                    {"Access-Control-Request-Method", "GET"},
                                    {"Access-Control-Request-Headers", "content-type"}});
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 204u);
  EXPECT_EQ(reply.header("access-control-allow-origin"), std::string(kOrigin));
  const std::string methods = reply.header("access-control-allow-methods").value_or("");
  EXPECT_NE(methods.find("GET"), std::string::npos) << methods;
  const std::string allowed_headers = reply.header("access-control-allow-headers").value_or("");
  // The request named the header in lower case while the server lists it as "Content-Type", and
  // this search is case-sensitive: it pins the server's spelling.
  EXPECT_NE(allowed_headers.find("Content-Type"), std::string::npos) << allowed_headers;
  // Tests elsewhere use this counter to tell how often the lessons were really asked for, so a
  // browser's preflight must not raise it.
  EXPECT_EQ(server->catalogue_requests(), 0u);
}

TEST_F(CatalogueTest, OtherMethodsAreRefused) {
  const Reply reply = client.fetch("POST", url("/getAllLessons"), {{"Origin", std::string(kOrigin)}});
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 405u);
  EXPECT_EQ(reply.header("allow"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(server->catalogue_requests(), 0u);
}

TEST_F(CatalogueTest, QueuedAnswersComeInOrderThenTheDefault) {
  // Three calls append to one queue, giving the order 200, 503, "not json", 42. The fifth request
  // finds it empty and gets the default.
  server->queue_answers({{200, "[]", "application/json", 0}, {503, R"([{"id":1}])", "application/json", 0}});
  server->queue_answers({{200, "not json", "text/plain", 0}});
  // 42 is not a valid HTTP status. The entry is still used up by one request, which gets a 500
  // explaining the mistake, so the answers behind it keep their places.
  server->queue_answers({{42, "[]", "application/json", 0}});
  struct Expected {
    unsigned status;
    std::string body;
    std::string content_type;
  };
  const std::vector<Expected> expected{
      {200, "[]", "application/json"},
      {503, R"([{"id":1}])", "application/json"},
      {200, "not json", "text/plain"},
      {500, "queued answer has the invalid status 42\n", "text/plain; charset=utf-8"},
      {200, server->sample_catalogue().dump(), "application/json"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(fmt::format("request {}", i + 1));
    const Reply reply = client.fetch("GET", url("/getAllLessons"));
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, expected[i].status);
    EXPECT_EQ(reply.body, expected[i].body);
    EXPECT_EQ(reply.header("content-type"), expected[i].content_type);
  }

  // Unlike a queued answer the default is not used up, which is why it is fetched twice.
  server->set_default_answer({200, R"([{"id":"x"}])", "application/json", 0});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client.fetch("GET", url("/getAllLessons")).body, R"([{"id":"x"}])");
  // The five requests of the table, the 500 among them, plus the two above make 7.
  EXPECT_EQ(server->catalogue_requests(), expected.size() + 2);
}

TEST_F(CatalogueTest, ADelayedAnswerFinishesAfterALaterQuickOne) {
  server->queue_answers({{200, "[\"slow\"]", "application/json", 400}, {200, "[\"quick\"]", "application/json", 0}});
  const auto slow = client.start("GET", url("/getAllLessons"));
  // Makes sure the first request has arrived, and so taken the slow answer, before the second is
  // sent. Sent together on two connections they could arrive in either order and swap answers.
  ASSERT_TRUE(pump_until([&] { return server->catalogue_requests() == 1; }));
  const auto quick = client.start("GET", url("/getAllLessons"));
  ASSERT_TRUE(pump_until([&] { return slow->done && quick->done; }));

  EXPECT_EQ(slow->reply.body, "[\"slow\"]");
  EXPECT_EQ(quick->reply.body, "[\"quick\"]");
  // The quick request started second and finished first, so its answer was not queued behind the
  // 400 ms delay.
  EXPECT_EQ(quick->finished_as, 1u);
  EXPECT_EQ(slow->finished_as, 2u);
  EXPECT_EQ(slow->reply.header("access-control-allow-origin"), std::nullopt) << "no Origin was sent";
}

TEST(SlowMedia, RequestsAreLoggedOnArrivalAndMediaAnswersComeLater) {
  sample::Options options = sample_options();
  // One hour, far beyond the 60 seconds of the hang guard, so the held request cannot complete by
  // waiting. Whatever ends it below must be the server's destruction.
  options.media_delay_ms = 3'600'000;
  auto server = start_server(options);
  ASSERT_TRUE(server);
  Client client;
  const std::string poster = server->sample_catalogue().at(0).at("poster");
  const auto held = client.start("GET", poster);
  // Waits on the log, not on a reply: the entry has to appear although the answer is still an hour
  // away.
  ASSERT_TRUE(pump_until([&] { return server->requests().size() == 1; }));
  EXPECT_EQ(server->requests()[0].method, "GET");
  // The log holds the decoded path, with a space where the address has %20. The query is dropped
  // too, as the second request's "?x=1" shows below.
  EXPECT_EQ(server->requests()[0].path, "/media/01 welcome.jpg");
  // The catalogue is not held, and the log keeps the order of arrival.
  const Reply catalogue = client.fetch("GET", server->origin() + "/getAllLessons?x=1");
  EXPECT_EQ(catalogue.status, 200u);
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(server->requests()[1].path, "/getAllLessons");
  // Equality is allowed because two requests may arrive within one tick of the clock.
  EXPECT_LE(server->requests()[0].at, server->requests()[1].at);
  EXPECT_FALSE(held->done);
  // Destroying the server has to release the connection it is holding. The next line then pumps
  // until the client has noticed.
  server.reset();
  ASSERT_TRUE(pump_until([&] { return held->done; }));
}

TEST(SlowMedia, AHeldMediaAnswerIsTheFileWhenItComes) {
  sample::Options options = sample_options();
  options.media_delay_ms = 300;
  auto server = start_server(options);
  ASSERT_TRUE(server);
  Client client;
  const std::string poster = server->sample_catalogue().at(0).at("poster");
  const auto held = client.start("GET", poster);
  ASSERT_TRUE(pump_until([&] { return held->done; }));
  EXPECT_EQ(held->reply.status, 200u);
  // The whole file is compared, showing that the delay changes when the answer comes and not what
  // it contains.
  EXPECT_EQ(held->reply.body, read_file(fs::path(LUMAVO_TEST_MEDIA_DIR) / "01 welcome.jpg"));
}

TEST_F(CatalogueTest, AHeldAnswerBlocksNothingAndEndsWithTheServer) {
  server->queue_answers({{200, "[]", "application/json", 3'600'000}});
  const auto held = client.start("GET", url("/getAllLessons"), {{"Origin", std::string(kOrigin)}});
  ASSERT_TRUE(pump_until([&] { return server->catalogue_requests() == 1; }));

  const std::string poster = server->sample_catalogue().at(0).at("poster");
  const Reply image = client.fetch("GET", poster);
  EXPECT_EQ(image.status, 200u);
  // The only queued answer was taken by the held request, so this one gets the default although it
  // overtakes the other.
  const Reply again = client.fetch("GET", url("/getAllLessons"));
  EXPECT_EQ(again.body, server->sample_catalogue().dump());
  EXPECT_FALSE(held->done);

  server.reset();  // drops the held connection: the client gets an error, not a hang
  ASSERT_TRUE(pump_until([&] { return held->done; }));
  // A dropped connection has to reach the client as an error. An empty or partial reply with a
  // status would look like a real answer to a page.
  EXPECT_NE(held->reply.error, "");
}

TEST_F(CatalogueTest, AClientThatLeavesDuringADelayLeavesTheServerWorking) {
  // Delays count from each request's arrival. The first ends about 300 ms after the one, the
  // second 600 ms after a later one, so the abandoned answer falls due while the second client is
  // still waiting.
  server->queue_answers({{200, "[\"gone\"]", "application/json", 300}, {200, "[\"later\"]", "application/json", 600}});
  {
    Client leaving;
    const auto gone = leaving.start("GET", url("/getAllLessons"));
    // The request must have reached the server before its client goes, or the answer meant for it
    // would pass to the next request.
    ASSERT_TRUE(pump_until([&] { return server->catalogue_requests() == 1; }));
  }  // cancels its request and closes its connection
  // The second delay ends after the first, so by its answer the first one has been written to nobody.
  const Reply later = client.fetch("GET", url("/getAllLessons"));
  EXPECT_EQ(later.body, "[\"later\"]");
  EXPECT_EQ(client.fetch("GET", url("/getAllLessons")).body, server->sample_catalogue().dump());
}

TEST_F(CatalogueTest, OnlyLessonsWhoseFilesExistAreListed) {
  TempDir media;
  fs::copy_file(fs::path(LUMAVO_TEST_MEDIA_DIR) / "02 颜色.mp4", media.path / "02 颜色.mp4");
  fs::copy_file(fs::path(LUMAVO_TEST_MEDIA_DIR) / "02 颜色.jpg", media.path / "02 颜色.jpg");
  // A lesson needs both files. This one has only its video and must be left out, while lesson 2
  // has both and stays.
  fs::copy_file(fs::path(LUMAVO_TEST_MEDIA_DIR) / "01 welcome.mp4", media.path / "01 welcome.mp4");  // no poster
  sample::Options options = sample_options();
  options.media_dir = media.path.string();
  server = start_server(options);
  ASSERT_TRUE(server);

  const auto lessons = nlohmann::json::parse(client.fetch("GET", url("/getAllLessons")).body);
  ASSERT_EQ(lessons.size(), 1u) << lessons.dump();
  // The id belongs to the lesson and not to its place in the list: it stays 2 although the lesson
  // is now first and alone.
  EXPECT_EQ(lessons[0]["id"], 2);
  // The space becomes %20 and each Chinese character its three UTF-8 bytes: 颜 is E9 A2 9C and 色 is
  // E8 89 B2.
  EXPECT_EQ(lessons[0]["videoUrl"], server->origin() + "/media/02%20%E9%A2%9C%E8%89%B2.mp4");
  const Reply clip = client.fetch("GET", lessons[0]["videoUrl"]);
  EXPECT_EQ(clip.status, 200u);
  EXPECT_EQ(clip.body, read_file(media.path / "02 颜色.mp4"));

  // An empty string means that no media folder is configured, which is allowed. A folder that is
  // named but missing is an error, as the start test shows.
  options.media_dir.clear();
  server = start_server(options);
  ASSERT_TRUE(server);
  EXPECT_EQ(client.fetch("GET", url("/getAllLessons")).body, "[]");
  EXPECT_EQ(client.fetch("GET", url("/media/02%20%E9%A2%9C%E8%89%B2.jpg")).status, 404u)
      << "no media folder, no /media/";
}

// --- files ------------------------------------------------------------------------------------

TEST_F(CatalogueTest, RangeRequestsOnAVideoGetExactBytes) {
  const fs::path file = fs::path(LUMAVO_TEST_MEDIA_DIR) / "03 shapes+sizes.mp4";
  const std::string whole = read_file(file);
  // The cases below use fixed offsets up to 1000 and need them inside the file. On a shorter one
  // they would turn into 416 answers.
  ASSERT_GT(whole.size(), 1000u);
  const std::string video = server->sample_catalogue().at(2).at("videoUrl");
  // A bare plus can be read as a space by some decoders, so the catalogue has to write it as %2B.
  // This file was picked for its name.
  ASSERT_NE(video.find("%2B"), std::string::npos) << video;

  struct Case {
    std::optional<std::string> range;
    unsigned status;
    std::optional<std::string> content_range;
    std::string body;
  };
  const std::string size = std::to_string(whole.size());
  const std::size_t n = whole.size();
  // With n bytes, "bytes=-64" means the last 64, n-64 to n-1, and a suffix of n+7 is cut to the
  // whole file but stays a 206. The 23-digit numbers exceed 64 bits: as an end they are cut to
  // n-1, as a start they lie past the end and give 416. A header that is malformed or asks for
  // several ranges is ignored and answered with 200.
  const std::vector<Case> cases{
      {std::nullopt, 200, std::nullopt, whole},
      {"bytes=0-0", 206, "bytes 0-0/" + size, whole.substr(0, 1)},
      {"bytes=100-199", 206, "bytes 100-199/" + size, whole.substr(100, 100)},
      {"bytes=1000-", 206, fmt::format("bytes 1000-{}/{}", n - 1, n), whole.substr(1000)},
      {"bytes=-64", 206, fmt::format("bytes {}-{}/{}", n - 64, n - 1, n), whole.substr(n - 64)},
      {fmt::format("bytes=-{}", n + 7), 206, fmt::format("bytes 0-{}/{}", n - 1, n), whole},
      // a range running past the end is cut at the end
      {fmt::format("bytes={}-{}", n - 10, n + 500), 206, fmt::format("bytes {}-{}/{}", n - 10, n - 1, n),
       whole.substr(n - 10)},
      {"bytes=0-99999999999999999999999", 206, fmt::format("bytes 0-{}/{}", n - 1, n), whole},
      {"Bytes=5-9", 206, "bytes 5-9/" + size, whole.substr(5, 5)},
      {"bytes = 5-9", 200, std::nullopt, whole},
      // nothing of it inside the body
      {"bytes=" + size + "-", 416, "bytes */" + size, ""},
      {"bytes=99999999999999999999999-", 416, "bytes */" + size, ""},
      {"bytes=-0", 416, "bytes */" + size, ""},
      // not taken: the whole body
      {"bytes=0-1,5-6", 200, std::nullopt, whole},
      {"bytes=9-2", 200, std::nullopt, whole},
      {"bytes=abc", 200, std::nullopt, whole},
      {"bytes=1x-2", 200, std::nullopt, whole},
      {"items=0-1", 200, std::nullopt, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no range)"));
    std::vector<std::pair<std::string, std::string>> headers{{"Origin", std::string(kOrigin)}};
    if (c.range) headers.emplace_back("Range", *c.range);
    const Reply reply = client.fetch("GET", video, headers);
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-range"), c.content_range);
    EXPECT_EQ(reply.header("accept-ranges"), "bytes");
    // The length of the part sent, not of the file: 100 for "bytes=100-199" and 0 for a 416.
    EXPECT_EQ(reply.header("content-length"), std::to_string(c.body.size()));
    if (c.status != 416) {
      EXPECT_EQ(reply.header("content-type"), "video/mp4");
    }
    EXPECT_EQ(reply.body.size(), c.body.size());
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, so a mismatch does not print the video's bytes
    // into the log. The size check above gives the first hint instead.
    EXPECT_TRUE(reply.body == c.body) << "bytes differ";
    EXPECT_EQ(reply.header("access-control-allow-origin"), std::string(kOrigin));
  }
}

TEST_F(CatalogueTest, StaticFilesGetTheirContentTypes) {
  TempDir dist;
  write_file(dist.path / "video.min.js", "window.videojs = {};");
  write_file(dist.path / "video-js.css", ".video-js { color: red }");
  fs::create_directory(dist.path / "font");
  write_file(dist.path / "font" / "VideoJS.svg", "<svg/>");
  // An extension the server does not know must still be served, as plain bytes.
  write_file(dist.path / "README.unknown", "?");
  sample::Options options = sample_options();
  options.static_dir = dist.path.string();
  server = start_server(options);
  ASSERT_TRUE(server);

  const std::vector<std::pair<std::string, std::string>> cases{
      {"video.min.js", "text/javascript; charset=utf-8"},
      {"video-js.css", "text/css; charset=utf-8"},
      {"font/VideoJS.svg", "image/svg+xml"},
      {"README.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    const Reply reply = client.fetch("GET", url("/8.10.0/" + name), {{"Origin", std::string(kOrigin)}});
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), type);
    EXPECT_EQ(reply.body, read_file(dist.path / name));
    EXPECT_EQ(reply.header("access-control-allow-origin"), std::string(kOrigin));
  }
  // The file exists and only the version in the path differs, so the folder is reachable under its
  // configured prefix alone.
  EXPECT_EQ(client.fetch("GET", url("/8.10.1/video.min.js")).status, 404u) << "another prefix";
}

TEST(SampleServerPaths, RequestsOutsideTheServedFoldersAreNotFound) {
  // site/ holds the served folders; secret.txt lies beside them.
  TempDir tree;
  const fs::path media = tree.path / "site" / "media";
  const fs::path dist = tree.path / "site" / "dist";
  fs::create_directories(media / "sub");
  fs::create_directories(dist);
  // A text that none of the served files contain, so finding it in any answer proves that
  // something outside the folders was read.
  const std::string secret = "secret-do-not-serve";
  write_file(tree.path / "secret.txt", secret);
  write_file(tree.path / "site" / "beside.txt", secret);
  write_file(media / "ok.jpg", "poster");
  write_file(media / "sub" / "inner.jpg", "inner");
  // This name and the next two check that decoding happens exactly once: "100%25.jpg" has to find
  // "100%.jpg", and a plus in the path stays a plus.
  write_file(media / "100%.jpg", "percent");
  write_file(media / "a b.jpg", "space");
  write_file(media / "c+d.jpg", "plus");
  write_file(dist / "video.min.js", "js");
  // Links that lie inside the served folder but lead out of it. Comparing path text alone would
  // accept them, so these cases require the server to look at where the file really is.
  fs::create_symlink(tree.path / "secret.txt", media / "link.jpg");
  fs::create_directory_symlink(tree.path, media / "up");

  sample::Options options = sample_options();
  options.media_dir = media.string();
  options.static_dir = dist.string();
  const auto server = start_server(options);
  ASSERT_TRUE(server);

  struct Case {
    std::string target;
    unsigned status;
    std::string body;  // checked for 200
  };
  // libsoup decodes the path and resolves dot segments within the address before the handler sees
  // it, and refuses some encodings itself (400); the handler then refuses anything that leaves the
  // folder. Either way nothing outside the served folders comes out.
  const std::vector<Case> cases{
      {"/media/ok.jpg", 200, "poster"},
      {"/media/sub/inner.jpg", 200, "inner"},
      {"/media/sub%2Finner.jpg", 200, "inner"},
      {"/media/100%25.jpg", 200, "percent"},
      {"/media/a%20b.jpg", 200, "space"},
      {"/media/c+d.jpg", 200, "plus"},
      {"/media/../secret.txt", 404, ""},
      {"/media/../../secret.txt", 404, ""},
      {"/media/sub/../../beside.txt", 404, ""},
      {"/media/%2e%2e/beside.txt", 404, ""},
      {"/media/%2E%2E/%2E%2E/secret.txt", 404, ""},
      {"/media/.%2e/beside.txt", 404, ""},
      {"/media/..%2Fbeside.txt", 400, ""},
      {"/media/%2e%2e%2f%2e%2e%2fsecret.txt", 400, ""},
      {"/media/..\\beside.txt", 404, ""},
      {"/media//etc/passwd", 404, ""},
      {"/media/%2Fetc%2Fpasswd", 404, ""},
      {"/media/ok.jpg%00.txt", 400, ""},
      {"/media/link.jpg", 404, ""},
      {"/media/up/secret.txt", 404, ""},
      {"/media/", 404, ""},
      {"/media/sub", 404, ""},
      {"/media/sub/", 404, ""},
      {"/8.10.0/video.min.js", 200, "js"},
      {"/8.10.0/%2e%2e/beside.txt", 404, ""},
      {"/8.10.0/../media/ok.jpg", 200, "poster"},  // that is /media/ok.jpg
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // raw_request blocks, and the server answers on this thread, so the request runs on a worker
    // while off_thread keeps the main loop turning.
    const RawReply reply = off_thread([&] { return raw_request(server->port(), c.target); });
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.body);
    }
    // Checked for every status, because a refusal that still carried the file in its body would
    // pass the status check.
    EXPECT_EQ(reply.body.find(secret), std::string::npos);
  }
}

TEST(SampleServerStart, BadOptionsAreErrorValues) {
  TempDir empty;
  // One existing file serves two cases: as a key it is not a key, and as a media folder it exists
  // but is no folder.
  const fs::path not_a_folder = fs::path(LUMAVO_TEST_MEDIA_DIR) / "01 welcome.jpg";
  struct Case {
    std::string name;
    std::function<void(sample::Options&)> change;
    std::string mentions;
  };
  const std::vector<Case> cases{
      {"missing certificate", [&](sample::Options& o) { o.cert_file = (empty.path / "none.pem").string(); },
       "none.pem"},
      {"key that is no key", [&](sample::Options& o) { o.key_file = not_a_folder.string(); }, "certificate"},
      {"media folder missing", [&](sample::Options& o) { o.media_dir = (empty.path / "gone").string(); }, "gone"},
      {"media folder is a file", [&](sample::Options& o) { o.media_dir = not_a_folder.string(); }, "not a folder"},
      {"static folder missing", [&](sample::Options& o) { o.static_dir = (empty.path / "nodist").string(); }, "nodist"},
      {"prefix without slashes", [&](sample::Options& o) { o.static_prefix = "8.10.0"; }, "prefix"},
      {"prefix is the root", [&](sample::Options& o) { o.static_prefix = "/"; }, "prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from working options and spoils a single one, so the error can come only
    // from that change.
    sample::Options options = sample_options();
    c.change(options);
    // Calls Server::start directly, since start_server would record the expected error as a test
    // failure.
    const auto server = sample::Server::start(options);
    ASSERT_FALSE(server.has_value());
    // Looks only for the part that helps the user, such as the path or option at fault, so the
    // wording around it can change.
    EXPECT_NE(server.error().message.find(c.mentions), std::string::npos) << server.error().message;
  }

  const auto first = start_server(sample_options());
  ASSERT_TRUE(first);
  sample::Options same_port = sample_options();
  // `first` is still alive and listening here, so its port is certain to be taken. The message has
  // to name that port.
  same_port.port = first->port();
  const auto second = sample::Server::start(same_port);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find(std::to_string(first->port())), std::string::npos) << second.error().message;
}

// --- the executable ---------------------------------------------------------------------------

std::optional<shell::Child> spawn(const std::vector<std::string>& args) {
  // Both output streams become pipes, so the tests can read the log and the error text. The
  // program's path comes first in argv, followed by the arguments of the case.
  shell::Launch what;
  what.argv = {LUMAVO_TEST_SERVER_EXE};
  what.argv.insert(what.argv.end(), args.begin(), args.end());
  what.output = shell::Stream::pipe();
  what.error = shell::Stream::pipe();
  auto started = shell::launch(what);
  EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
  if (!started) return std::nullopt;
  return std::move(*started);
}

// One line of the server's standard output, without its line break.
std::string read_line(shell::Child& run) {
  std::string line;
  // Reads byte by byte so that nothing after the line break is taken: the next call starts exactly
  // at the next line. The end of the output or a read error also ends the line, so an exited
  // server yields an empty string.
  std::array<char, 1> c{};
  while (run.output().read_some(c).value_or(0) == 1 && c[0] != '\n') line += c[0];
  return line;
}

// The origin from the server's first line ("listening on https://localhost:PORT"); empty if it said otherwise.
std::string listening_origin(shell::Child& run) {
  // Blocks until the server has printed its first line, so the caller also uses this to wait until
  // it can be connected to.
  const std::string text = read_line(run);
  if (!text.starts_with("listening on https://localhost:")) {
    ADD_FAILURE() << "the server said: " << text;
    return "";
  }
  return text.substr(std::string_view("listening on ").size());
}

TEST(SampleServerExecutable, ServesUntilASignalThenExitsCleanly) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    // Port 0 lets the system choose, which makes the printed line the only way to learn the
    // address. Each signal gets a process of its own.
    auto run =
        spawn({"--port", "0", "--cert", LUMAVO_TEST_CERT, "--key", LUMAVO_TEST_KEY, "--media", LUMAVO_TEST_MEDIA_DIR});
    ASSERT_TRUE(run);
    const std::string origin = listening_origin(*run);
    ASSERT_FALSE(origin.empty());

    Client client;
    const Reply reply = client.fetch("GET", origin + "/getAllLessons", {{"Origin", std::string(kOrigin)}});
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(reply.body).size(), 5u);
    EXPECT_EQ(reply.header("access-control-allow-origin"), std::string(kOrigin));
    EXPECT_EQ(client.fetch("GET", origin + "/media/02%20%E9%A2%9C%E8%89%B2.jpg").status, 200u);
    // %0A is an encoded line break. Written decoded it would split the log entry in two, which the
    // third expected line below rules out.
    EXPECT_EQ(client.fetch("GET", origin + "/a%0Ab").status, 404u);

    // Each answered request is logged as one line, its path encoded as it came.
    for (const std::string_view expected :
         {"GET /getAllLessons 200", "GET /media/02%20%E9%A2%9C%E8%89%B2.jpg 200", "GET /a%0Ab 404"}) {
      // The requests were sent one after another, each finished before the next, so the log lines
      // have a fixed order.
      EXPECT_EQ(read_line(*run), expected);
    }

    ::kill(static_cast<pid_t>(run->native()), signal_number);
    // Status 0 shows that the signal was handled and the program left by its normal way out. The
    // wait also collects the child before the next round.
    EXPECT_EQ(run->wait(), 0) << "exited by itself, with status 0";
  }
}

TEST(SampleServerExecutable, AllowsTheOriginItIsGiven) {
  const std::string dev = "http://127.0.0.1:1420";
  auto run = spawn({"--port", "0", "--cert", LUMAVO_TEST_CERT, "--key", LUMAVO_TEST_KEY, "--media",
                    LUMAVO_TEST_MEDIA_DIR, "--allow-origin", dev});
  ASSERT_TRUE(run);
  const std::string origin = listening_origin(*run);
  ASSERT_FALSE(origin.empty());

  Client client;
  const Reply allowed = client.fetch("GET", origin + "/getAllLessons", {{"Origin", dev}});
  ASSERT_EQ(allowed.error, "");
  EXPECT_EQ(allowed.header("access-control-allow-origin"), dev);
  const Reply other = client.fetch("GET", origin + "/getAllLessons", {{"Origin", std::string(kOrigin)}});
  ASSERT_EQ(other.error, "");
  // The option replaces the built-in origin and does not add to it: the one the other tests use is
  // refused here.
  EXPECT_EQ(other.header("access-control-allow-origin"), std::nullopt);
  run->terminate();
  EXPECT_EQ(run->wait(), 0);
}

TEST(SampleServerExecutable, BadArgumentsGetTheUsageAndStatusTwo) {
  const std::string cert = LUMAVO_TEST_CERT, key = LUMAVO_TEST_KEY, media = LUMAVO_TEST_MEDIA_DIR;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The rows with status 2 are mistakes in the command line itself: 70000 lies above the highest
  // port, 65535, and others lack an option or have one too many. The last row is well formed but
  // names a certificate that does not exist, so starting fails and the status is 1.
  const std::vector<Case> cases{
      {{}, 2},
      {{"--port", "x", "--cert", cert, "--key", key, "--media", media}, 2},
      {{"--port", "70000", "--cert", cert, "--key", key, "--media", media}, 2},
      {{"--port", "-1", "--cert", cert, "--key", key, "--media", media}, 2},
      {{"--port", "0", "--key", key, "--media", media}, 2},
      {{"--port", "0", "--cert", cert, "--key", key}, 2},
      {{"--port", "0", "--cert", cert, "--key", key, "--media", media, "--bogus"}, 2},
      {{"--port", "0", "--cert", cert, "--key", key, "--media", media, "extra"}, 2},
      {{"--port", "0", "--cert", media + "/none.pem", "--key", key, "--media", media}, 1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto run = spawn(c.args);
    ASSERT_TRUE(run);
    // Small texts, read one after the other: neither fills its pipe.
    const std::string errors = run->error().read_to_end().value_or("");
    // The first read ended when the error stream closed. Empty standard output shows that the
    // program stopped before its "listening on" line.
    EXPECT_EQ(run->output().read_to_end().value_or(""), "") << "nothing is listening";
    EXPECT_EQ(run->wait(), c.status);
    EXPECT_TRUE(errors.starts_with("lumavo-sample-server: ")) << errors;
    // The usage belongs to command line mistakes only, so the row with status 1 is not required to
    // show it.
    if (c.status == 2) {
      EXPECT_NE(errors.find("--media"), std::string::npos) << "the usage lists the options: " << errors;
    }
  }
}

}  // namespace
