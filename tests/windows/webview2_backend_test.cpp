// The WebView2 backend, the real one, driven through the stand-in runtime (its WebView2Loader.dll lies beside
// this program): what the environment is given, the windows, serving the program origin, the navigation
// policy, post from another thread, a failed process, and closing.
#include <windows.h>
#include <shellapi.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge/answer.hpp"
#include "shell/bridge/page_script.hpp"
#include "shell/desktop.hpp"
#include "shell/platform.hpp"
#include "shell/win32/renderer_watch.hpp"
#include "shell/win32/support.hpp"
#include "stand_in_driver.hpp"

namespace {

using nlohmann::json;
using shell::win32::to_utf8;

constexpr const char* kOrigin = "lumavo://localhost";
// Any bytes serve: the backend compares the certificates' DER bytes, whatever the lines of their PEM text.
constexpr const char* kPinned =
    "-----BEGIN CERTIFICATE-----\n"
    "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2\n"
    "Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVm\n"
    "-----END CERTIFICATE-----\n";

// What the core would answer, kept to what the tests look at.
class Delegate final : public shell::PlatformDelegate {
 public:
  std::expected<shell::Response, shell::Error> serve(std::string_view path) override {
    served.emplace_back(path);
    if (path == "/" || path.starts_with("/about")) return shell::Response{200, "text/html", "<!doctype html><p>page"};
    if (path.starts_with("/app.js")) return shell::Response{200, "text/javascript", "export {};"};
    if (path == "/font.woff2") return shell::Response{200, "application/font-woff", std::string("wOF2\0\x01\xff\0", 8)};
    return std::unexpected(shell::Error{"no asset here"});
  }
  void on_message(std::string_view label, std::string_view page_uri, std::string_view text,
                  std::function<void(std::string)> reply) override {
    messages.push_back({std::string(label), std::string(page_uri), std::string(text)});
    if (on_call) return on_call(std::move(reply));
    replies.push_back(std::move(reply));
  }
  void on_window_destroyed(std::string_view label) override { destroyed.emplace_back(label); }
  void on_page_lost(std::string_view label) override { lost.emplace_back(label); }
  bool may_show(std::string_view uri) const override {
    return uri == kOrigin || std::string_view(uri).starts_with(std::string(kOrigin) + "/");
  }

  std::vector<std::string> served;
  std::vector<std::string> destroyed;
  std::vector<std::string> lost;                   // windows whose page went with its process
  std::vector<std::vector<std::string>> messages;  // label, page, text
  std::vector<std::function<void(std::string)>> replies;
  // What the core's service does with a call, when a test plays one; otherwise the reply is kept.
  std::function<void(std::function<void(std::string)>)> on_call;
};

using stand_in::control;
using stand_in::pump_until;
using stand_in::state;

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Pixels are red, green, blue, alpha. Blue falls by one per pixel and so differs in each of the
// 256 pixels, which exposes a shifted or flipped image; red differs from blue at the start, which
// exposes swapped channels. Pixel 1 (i = 4) has red 4 and blue 254; pixel 64 (i = 256) has red 0
// again but blue 191.
shell::WindowIcon test_icon() {
  shell::WindowIcon icon{};
  for (std::size_t i = 0; i < icon.size(); i += 4) {
    icon[i] = static_cast<std::uint8_t>(i);  // red
    icon[i + 1] = 0x40;
    icon[i + 2] = static_cast<std::uint8_t>(255 - i / 4);
    icon[i + 3] = 0xFF;
  }
  return icon;
}

class WebView2Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::PlatformSettings settings;
    settings.scheme = "lumavo";
    settings.host = "localhost";
    settings.origin = kOrigin;
    settings.bridge_key = "key";
    settings.icon = test_icon();
    settings.identifier = "com.corvanis.dev";
    settings.application_name = "Lumavo";
    settings.pinned_certificates = {{"localhost", kPinned}};
    auto made = shell::make_platform(delegate_, settings);
    // What follows `<<` is evaluated only when the check fails, so `error()` is not read from a
    // result that holds a platform. The same holds for the later checks written this way.
    ASSERT_TRUE(made) << made.error().message;
    platform_ = std::move(*made);
    first_view_ = static_cast<int>(state()["views"].size());
  }

  // Opens a window and waits until its view exists and has asked for its document.
  std::unique_ptr<shell::PlatformWindow> open(shell::WindowOptions options, const std::string& url) {
    auto window = platform_->create_window(options, url);
    EXPECT_TRUE(window) << window.error().message;
    if (!window) return nullptr;
    // The count before the view exists is the new view's index: with two views there already, the
    // new one is number 2 and the wait is for a count of 3. This relies on the view being made
    // later, from the message loop. If `create_window` made it at once, the count would include it
    // already and the wait would run out.
    const int index = view_count();
    // The order of the two conditions matters: the view's entry is read only once the count shows
    // that it is there.
    EXPECT_TRUE(pump_until([&] { return view_count() > index && !view(index)["navigated"].empty(); }));
    view_ = index;
    return std::move(*window);
  }
  int view_count() { return static_cast<int>(state()["views"].size()); }
  // Each call fetches and parses the whole state again, so the result is a snapshot. A value kept
  // across an event does not change with it; ask again after the event.
  json view(int index) { return state()["views"][static_cast<std::size_t>(index)]; }
  // Asks on behalf of the window opened last, because `view_` is what `open` set.
  json request(const std::string& uri) {
    return json::parse(control<StandInRequestFn>("StandInRequest")(view_, uri.c_str()));
  }

  // Declared before `platform_` and therefore destroyed after it, so the delegate still exists
  // while the platform goes down.
  Delegate delegate_;
  std::unique_ptr<shell::Platform> platform_;
  int first_view_ = 0;
  // The view of the window opened last, -1 before the first. Only `open` sets it: a test with two
  // windows must keep the earlier index itself, and after a browser process is replaced it still
  // names the old, closed view.
  int view_ = -1;
};

TEST_F(WebView2Backend, TheEnvironmentCarriesTheProgramSchemesAndAUserDataFolder) {
  json s = state();
  // Arrays compare in order, so the sequence of the two schemes is checked along with their
  // members.
  EXPECT_EQ(s["schemes"], json::parse(R"([
    {"name": "lumavo", "secure": true, "hasAuthority": true, "allowedOrigins": ["lumavo://localhost"]},
    {"name": "lumavo-file", "secure": true, "hasAuthority": false, "allowedOrigins": ["lumavo://localhost"]}
  ])"));
  EXPECT_EQ(s["targetVersion"], "110.0.1587.40");
  // The runtime puts its EBWebView folder inside: the folder given is the program's own.
  EXPECT_TRUE(s["userDataFolder"].get<std::string>().ends_with("\\com.corvanis.dev")) << s["userDataFolder"];
}

TEST_F(WebView2Backend, TheMainWindowHasItsTitleIconAndClientAreaAndAnInPrivateView) {
  // Only the title is set, so the 800 by 600 expected below is the default size.
  shell::WindowOptions options;
  options.title = "Lumavo";
  auto window = open(options, "lumavo://localhost/");
  ASSERT_TRUE(window);
  auto hwnd = static_cast<HWND>(window->native());
  wchar_t title[64];
  ::GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(to_utf8(title), "Lumavo");
  wchar_t class_name[64];
  ::GetClassNameW(hwnd, class_name, 64);
  EXPECT_EQ(to_utf8(class_name), "com.corvanis.dev");
  RECT client;
  ::GetClientRect(hwnd, &client);
  // At 96 DPI one logical pixel is one physical pixel, so the size in the options can be compared
  // with the client rectangle directly. On a screen with another scale the two checks after this
  // one would not apply as written.
  EXPECT_EQ(::GetDpiForWindow(hwnd), 96u);
  EXPECT_EQ(client.right - client.left, 800);
  EXPECT_EQ(client.bottom - client.top, 600);
  auto s = window->state();
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.height, 600);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.scale, 1.0);

  // The class icon shows the window icon's pixels.
  auto icon = reinterpret_cast<HICON>(::GetClassLongPtrW(hwnd, GCLP_HICON));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  // `GetIconInfo` makes copies of both bitmaps, which the caller has to delete, as is done below.
  // The icon itself belongs to the window class and is left alone.
  ASSERT_TRUE(::GetIconInfo(icon, &info));
  BITMAPINFO bitmap{};
  // The negative height asks for the rows from the top down, in the order `test_icon` fills them;
  // with 16 the bottom row would come first. At 32 bits each pixel comes as blue, green, red and a
  // fourth byte.
  bitmap.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> bgra(16 * 16 * 4);
  HDC screen = ::GetDC(nullptr);
  EXPECT_EQ(::GetDIBits(screen, info.hbmColor, 0, 16, bgra.data(), &bitmap, DIB_RGB_COLORS), 16);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  const auto expected = test_icon();
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    // The channels are in opposite order on the two sides, so red is at `i + 2` here and at `i` in
    // the expected icon. For pixel 1 that compares `bgra[6]` with `expected[4]`, which is 4. The
    // fourth byte is not compared.
    ASSERT_EQ(bgra[i + 2], expected[i]) << "pixel " << i / 4;
    ASSERT_EQ(bgra[i + 1], expected[i + 1]) << "pixel " << i / 4;
    ASSERT_EQ(bgra[i], expected[i + 2]) << "pixel " << i / 4;
  }

  json v = view(view_);
  EXPECT_TRUE(v["inPrivate"]);
  EXPECT_EQ(v["hwnd"], reinterpret_cast<std::uintptr_t>(hwnd));
  EXPECT_EQ(v["bounds"], json::array({0, 0, 800, 600}));
  EXPECT_TRUE(v["visible"]);
  // Context 0 is `COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL`, so scripts, fonts and the rest are
  // caught as well as documents.
  EXPECT_EQ(v["filters"], json::parse(R"([{"uri": "lumavo://localhost/*", "context": 0},
                                          {"uri": "lumavo-file:*", "context": 0}])"));
  // Navigated there, and the document was answered from the asset table.
  // The page script was in place before the page was asked for.
  EXPECT_EQ(v["navigated"], json::parse(R"([{"uri": "lumavo://localhost/", "cancelled": false, "scripts": 1}])"));
  ASSERT_EQ(v["documents"].size(), 1u);
  EXPECT_EQ(v["documents"][0]["status"], 200);
  EXPECT_EQ(v["documents"][0]["body"], hex("<!doctype html><p>page"));
  // Exactly one entry: opening the window asks the delegate for the document once and for nothing
  // else.
  EXPECT_EQ(delegate_.served, std::vector<std::string>{"/"});
}

TEST_F(WebView2Backend, RequestsToTheProgramOriginAreServedAndOthersLeftToTheEngine) {
  auto window = open({}, "lumavo://localhost/");
  ASSERT_TRUE(window);
  struct Case {
    std::string uri;
    bool raised;
    int status;
    std::string headers, body, path;
  };
  const std::vector<Case> cases = {
      {"lumavo://localhost/about?poster=a%20b", true, 200, "Content-Type: text/html", "<!doctype html><p>page",
       "/about?poster=a%20b"},
      {"lumavo://localhost/app.js?v=282", true, 200, "Content-Type: text/javascript", "export {};", "/app.js?v=282"},
      {"lumavo://localhost/font.woff2", true, 200, "Content-Type: application/font-woff",
       std::string("wOF2\0\x01\xff\0", 8), "/font.woff2"},
      {"lumavo://localhost/nothing.js", true, 404, "Content-Type: text/plain; charset=utf-8", "no asset here",
       "/nothing.js"},
      {"lumavo-file:/C:/Windows/win.ini", true, 403,
       "Content-Type: text/plain; charset=utf-8\nAccess-Control-Allow-Origin: *",
       "path `/C:/Windows/win.ini` is not allowed by the local-file scope", ""},
      {"https://example.com/app.js", false, 0, "", "", ""},
      {"lumavo://elsewhere/app.js", false, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    delegate_.served.clear();
    json answer = request(c.uri);
    EXPECT_EQ(answer["raised"], c.raised);
    if (!c.raised) {
      EXPECT_TRUE(delegate_.served.empty());
      continue;
    }
    EXPECT_EQ(answer["answered"], true);
    EXPECT_EQ(answer["status"], c.status);
    EXPECT_EQ(answer["headers"], c.headers);
    // Read as the engine reads them: each header whole, nothing of the delimiter left in a value.
    json fields = json::object();
    for (std::size_t start = 0; start < c.headers.size();) {
      const std::size_t end = std::min(c.headers.find('\n', start), c.headers.size());
      const std::string line = c.headers.substr(start, end - start);
      fields[line.substr(0, line.find(": "))] = line.substr(line.find(": ") + 2);
      start = end + 1;
    }
    EXPECT_EQ(answer["headerFields"], fields);
    EXPECT_EQ(answer["body"], hex(c.body));
    EXPECT_EQ(delegate_.served, c.path.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.path});
  }
}

// A worker's request to the program origin is ours to answer too: the filters cover every source of requests
// where the runtime can say so, and a runtime that cannot still serves the page and its frames.
TEST_F(WebView2Backend, RequestsFromWorkersAreServedWhereTheRuntimeCanFilterThem) {
  struct Case {
    bool old_runtime;
    int source;
    bool raised;
  };
  const int document = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  const int shared = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
  const int service = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
  auto old_runtime = control<StandInOldRuntimeFn>("StandInOldRuntime");
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "a runtime without the newer filter" : "a runtime with it");
    old_runtime(old);
    auto window = open({}, "lumavo://localhost/");
    old_runtime(false);
    ASSERT_TRUE(window);
    const unsigned all = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL;
    const json sources = old ? json::array({document, document}) : json::array({all, all});
    EXPECT_EQ(view(view_)["filterSources"], sources);
    for (const Case& c : {Case{false, document, true}, Case{false, shared, true}, Case{false, service, true},
                          Case{true, document, true}, Case{true, shared, false}, Case{true, service, false}}) {
      if (c.old_runtime != old) continue;
      SCOPED_TRACE(c.source);
      delegate_.served.clear();
      const json answer = json::parse(
          control<StandInRequestFromFn>("StandInRequestFrom")(view_, "lumavo://localhost/app.js?worker", c.source));
      EXPECT_EQ(answer["raised"], c.raised);
      if (c.raised) {
        EXPECT_EQ(answer["status"], 200);
      }
      EXPECT_EQ(delegate_.served.size(), c.raised ? 1u : 0u);
    }
  }
}

TEST_F(WebView2Backend, OnlyOurOwnPagesAreShownInTheTopFrameAndInFramesAndNoWindowOpensFromTheEngine) {
  auto window = open({}, "lumavo://localhost/");
  ASSERT_TRUE(window);
  struct Case {
    const char* uri;
    int frame;
    bool cancelled;
  };
  // Frame 0 raises the top frame's navigation event and 1 that of an inner frame. These are
  // separate events of the engine, so both need the policy: an address refused in the top frame
  // must not be let in through a frame.
  for (const auto& c : {Case{"lumavo://localhost/about?x=1", 0, false}, Case{"https://example.com/", 0, true},
                        Case{"lumavo://localhost.example.com/", 0, true}, Case{"file:///C:/Windows/win.ini", 0, true},
                        Case{"lumavo://localhost/frame.html", 1, false}, Case{"https://example.com/ad", 1, true}}) {
    SCOPED_TRACE(c.uri);
    json answer = json::parse(control<StandInNavigateFn>("StandInNavigate")(view_, c.uri, c.frame));
    EXPECT_EQ(answer["cancelled"], c.cancelled);
  }
  for (const char* uri : {"lumavo://localhost/about", "https://example.com/"}) {
    SCOPED_TRACE(uri);
    json answer = json::parse(control<StandInNewWindowFn>("StandInNewWindow")(view_, uri));
    // Handled with no new window given tells the engine to open nothing. This holds for the
    // program's own page as well as for a foreign one.
    EXPECT_EQ(answer, json::parse(R"({"handled": true, "newWindow": false})"));
  }
}

TEST_F(WebView2Backend, TheCoresPageScriptCarriesCallsAndTheirAnswersUnderTheirNumbersAndEventsAsValues) {
  shell::WindowOptions options;
  options.label = "main";
  auto window = open(options, "lumavo://localhost/");
  ASSERT_TRUE(window);
  json v = view(view_);
  ASSERT_EQ(v["scripts"].size(), 1u);
  EXPECT_EQ(v["scripts"][0], shell::bridge::page_script({"window.chrome.webview", false}, kOrigin, "main", "key"));

  auto post = control<StandInPostMessageFn>("StandInPostMessage");
  // The number before the colon belongs to the page script and is taken off before the delegate
  // sees the message: `7:key{...}` arrives as `key{...}`. The backend has to remember the 7 to
  // label the reply with it.
  post(view_, "lumavo://localhost/", R"(7:key{"cmd":"greet","args":{"name":"课程"}})");
  post(view_, "lumavo://localhost/", R"(8:key[{"id":1,"cmd":"a"}])");
  post(view_, "lumavo://localhost/", R"(key{"cmd":"greet"})");  // without a number: not our script's
  post(view_, "lumavo://localhost/", "x:key{}");
  // Nothing is pumped before this check: the event's handler has run by the time `post` returns.
  // Of the four messages only the two with a number get through.
  ASSERT_EQ(delegate_.messages.size(), 2u);
  EXPECT_EQ(delegate_.messages[0],
            (std::vector<std::string>{"main", "lumavo://localhost/", R"(key{"cmd":"greet","args":{"name":"课程"}})"}));
  EXPECT_EQ(delegate_.messages[1],
            (std::vector<std::string>{"main", "lumavo://localhost/", R"(key[{"id":1,"cmd":"a"}])"}));

  // Answered in the other order; each under its own number.
  delegate_.replies[1](R"([{"id":1,"ok":true,"value":null}])");
  delegate_.replies[0](R"({"id":null,"ok":true,"value":"Hello, 课程!"})");
  window->deliver_event(R"({"event":"refreshdata","windowLabel":"main","payload":"","id":3})");
  window->deliver_answer(R"({"id":2,"ok":false,"value":"late"})");
  // A reply travels as a string under `text` beside its call's number, which is why its quotes are
  // escaped here. Events and late answers are embedded as JSON values instead. The list is in the
  // order of delivery, so 8 stands before 7.
  EXPECT_EQ(view(view_)["posted"], json::parse(R"([
    {"reply": 8, "text": "[{\"id\":1,\"ok\":true,\"value\":null}]"},
    {"reply": 7, "text": "{\"id\":null,\"ok\":true,\"value\":\"Hello, 课程!\"}"},
    {"event": {"event": "refreshdata", "windowLabel": "main", "payload": "", "id": 3}},
    {"answer": {"id": 2, "ok": false, "value": "late"}}
  ])"));

  // An answer after the window has gone reaches nothing, and nothing fails.
  post(view_, "lumavo://localhost/", R"(9:key{"cmd":"slow"})");
  ASSERT_EQ(delegate_.replies.size(), 3u);
  window.reset();
  delegate_.replies[2]("{}");
  EXPECT_EQ(view(view_)["posted"].size(), 4u);
}

// What the page does with a script run for the host: it posts the outcome with the prefix and id the script
// carries, as the core's script does (that script itself runs under node in the core's tests).
struct ScriptRun {
  // The token that ties a message to one evaluation, `eval:` and 32 hex digits. It stays empty
  // when the script holds none, which the test checks before it relies on it.
  std::string prefix;
  int id = 0;
};
ScriptRun read_script(const std::string& script) {
  std::smatch m;
  ScriptRun run;
  // The raw string needs its own delimiter, `re`, because the pattern contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  if (std::regex_search(script, m, std::regex(R"re(const prefix = "(eval:[0-9a-f]{32})";)re"))) run.prefix = m[1];
  if (std::regex_search(script, m, std::regex(R"re(const id = ([0-9]+);)re"))) run.id = std::stoi(m[1]);
  return run;
}

TEST_F(WebView2Backend, AScriptRunForTheHostGivesItsPagesValueOrReasonOnceAndAGoneWindowAnError) {
  shell::WindowOptions options;
  options.label = "main";
  auto window = open(options, "lumavo://localhost/");
  ASSERT_TRUE(window);
  using Outcome = std::expected<json, shell::Error>;
  std::vector<std::pair<int, Outcome>> got;
  // Makes a callback that notes which evaluation it belongs to, so `got` shows the order of the
  // outcomes and also whether one was given twice.
  auto record = [&got](int which) { return [&got, which](Outcome o) { got.emplace_back(which, std::move(o)); }; };
  window->evaluate("return document.title;", record(1));
  window->evaluate("throw new Error('boom');", record(2));
  ASSERT_TRUE(pump_until([&] { return view(view_)["executed"].size() == 2; }));
  const json executed = view(view_)["executed"];
  EXPECT_NE(executed[0].get<std::string>().find("return document.title;"), std::string::npos);
  // The scripts are listed in the order they were run, so the first belongs to `record(1)` and the
  // second to `record(2)`.
  const ScriptRun first = read_script(executed[0]), second = read_script(executed[1]);
  ASSERT_FALSE(first.prefix.empty());
  ASSERT_NE(first.prefix, second.prefix);
  // The engine's own result ("{}", a promise) settles nothing: only the page's message does.
  const ULONGLONG settled = ::GetTickCount64() + 200;  // the engine's completions run from the loop meanwhile
  // The condition is only the clock: the loop runs for about 200 ms, long enough for an outcome
  // that should not come to show itself.
  pump_until([&] { return ::GetTickCount64() > settled; });
  EXPECT_TRUE(got.empty());

  auto post = control<StandInPostMessageFn>("StandInPostMessage");
  const std::string from = "lumavo://localhost/";
  // Another evaluation's token, or none, settles nothing, and is no bridge message either.
  post(view_, from.c_str(), (second.prefix + json{{"id", first.id}, {"ok", "forged"}}.dump()).c_str());
  post(view_, from.c_str(), (first.prefix + json{{"id", first.id}, {"ok", json{{"title", "课程"}}}}.dump()).c_str());
  // The first evaluation was settled by the message before, so this one finds nothing waiting and
  // must not call the callback again.
  post(view_, from.c_str(), (first.prefix + json{{"id", first.id}, {"ok", "again"}}.dump()).c_str());
  post(view_, from.c_str(), (second.prefix + json{{"id", second.id}, {"error", "Error: boom"}}.dump()).c_str());
  EXPECT_TRUE(delegate_.messages.empty());
  // Four messages give two outcomes. The first of them joined the second evaluation's prefix to
  // the first one's id, and the third came after its evaluation was settled. A prefix therefore
  // counts only together with its own id, and only once.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 1);
  ASSERT_TRUE(got[0].second.has_value()) << got[0].second.error().message;
  EXPECT_EQ(*got[0].second, json({{"title", "课程"}}));
  EXPECT_EQ(got[1].first, 2);
  ASSERT_FALSE(got[1].second.has_value());
  EXPECT_EQ(got[1].second.error().message, "Error: boom");

  // The engine refuses to run a script: its error; a window that goes with a script running: an error too.
  control<StandInScriptResultFn>("StandInScriptResult")(static_cast<long>(E_ACCESSDENIED));
  window->evaluate("return 1;", record(3));
  ASSERT_TRUE(pump_until([&] { return got.size() == 3; }));
  // The result applies to all later scripts until it is set again. Left at the failure, the next
  // evaluation would end with that error and would not be running when its window closes.
  control<StandInScriptResultFn>("StandInScriptResult")(S_OK);
  EXPECT_EQ(got[2].first, 3);
  ASSERT_FALSE(got[2].second.has_value());
  EXPECT_TRUE(got[2].second.error().message.starts_with("the page did not run the script"))
      << got[2].second.error().message;
  window->evaluate("await new Promise(() => {});", record(4));
  window.reset();
  // There is no pumping between the reset and this check: the callback has to be called before the
  // window's destruction is over.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].first, 4);
  ASSERT_FALSE(got[3].second.has_value());
  EXPECT_EQ(got[3].second.error().message, "window `main` closed before its script had finished");
}

TEST_F(WebView2Backend, OnlyThePinnedCertificateIsTrustedAndOnlyForItsHost) {
  auto window = open({}, "lumavo://localhost/");
  ASSERT_TRUE(window);
  // One byte of the certificate differs.
  const std::string other =
      "-----BEGIN CERTIFICATE-----\n"
      "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2\n"
      "Nzg4Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVm\n"
      "-----END CERTIFICATE-----\n";
  const std::string crlf =
      "-----BEGIN CERTIFICATE-----\r\n"
      "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2\r\n"
      "Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVm\r\n"
      "-----END CERTIFICATE-----";
  // The same certificate as another encoder writes it: 76 characters a line, no closing line break.
  const std::string rewrapped =
      "-----BEGIN CERTIFICATE-----\n"
      "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/\n"
      "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVm\n"
      "-----END CERTIFICATE-----";
  struct Case {
    std::string uri, pem, action;
  };
  for (const auto& c :
       {Case{"https://localhost:843/getAllLessons", kPinned, "allow"},
        Case{"https://LocalHost:843/getAllLessons", kPinned, "allow"},  // a host name in any case
        Case{"https://localhost:8843/media/a.mp4", crlf, "allow"},
        Case{"https://localhost:843/getAllLessons", rewrapped, "allow"},
        Case{"https://localhost:843/getAllLessons", "not a certificate", "cancel"},
        Case{"https://localhost:843/getAllLessons", other, "cancel"}, Case{"https://example.com/", kPinned, "cancel"},
        Case{"https://localhost.example.com/", kPinned, "cancel"}}) {
    SCOPED_TRACE(c.uri + " " + c.pem);
    json answer =
        json::parse(control<StandInCertificateErrorFn>("StandInCertificateError")(view_, c.uri.c_str(), c.pem.c_str()));
    EXPECT_EQ(answer["action"], c.action);
  }
}

// The engine's own browser features are off, as on GTK: its switches, its accelerator keys (which still reach
// the page, as every other key does), its context menu trimmed to the kept kinds of items, downloads refused
// before they have a file.
TEST_F(WebView2Backend, TheBrowsersOwnFeaturesAreOffAndThePageStillGetsItsKeys) {
  auto window = open({}, "lumavo://localhost/");
  ASSERT_TRUE(window);
  EXPECT_EQ(view(view_)["settings"], json::parse(R"({
    "devTools": false, "statusBar": false, "zoomControl": false, "contextMenus": true,
    "browserAcceleratorKeys": false, "passwordAutosave": false, "generalAutofill": false, "swipeNavigation": false
  })"));

  auto key = control<StandInKeyFn>("StandInKey");
  for (const char* k : {"F5", "Ctrl+R", "Ctrl+P", "Ctrl+F", "F3", "Ctrl+Plus", "Ctrl+Minus", "F12", "Ctrl+Shift+I",
                        "Space", "ArrowLeft", "Tab", "Ctrl+C"}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(json::parse(key(view_, k)), json::parse(R"({"page": true, "browser": null})"));
  }

  struct Menu {
    const char* what;
    const char* offered;
    const char* left;  // null: no menu at all
  };
  const Menu menus[] = {
      {"a link", R"(["back", "forward", "reload", "-", "saveAs", "print", "-", "copyLink", "openLinkInNewWindow",
                     "saveLinkAs"])",
       R"(["reload", "-", "copyLink"])"},
      {"an image", R"(["openImageInNewWindow", "saveImageAs", "copyImage", "copyImageLink", "-", "createQrCode"])",
       R"(["copyImage", "copyImageLink"])"},
      {"a text field", R"(["emoji", "-", "-", "undo", "redo", "-", "cut", "copy", "paste", "pasteAsPlainText",
                           "selectAll", "-", {"name": "spellingOptions", "children": ["spellCheck", "-", "languages"]},
                           {"name": "share", "children": ["shareLink", "-"]}, "-"])",
       R"(["emoji", "-", "undo", "redo", "-", "cut", "copy", "paste", "pasteAsPlainText", "selectAll", "-",
           {"name": "spellingOptions", "children": ["spellCheck"]}])"},
      {"a video", R"(["loop", "showAllControls", "pictureInPicture", "-", "saveVideoAs", "copyVideoLink"])",
       R"(["loop", "showAllControls", "-", "copyVideoLink"])"},
      {"nothing kept", R"(["saveAs", "print", "-", "createQrCode", "webCapture"])", nullptr},
  };
  auto menu = control<StandInContextMenuFn>("StandInContextMenu");
  for (const auto& m : menus) {
    SCOPED_TRACE(m.what);
    const json got = json::parse(menu(view_, m.offered));
    EXPECT_EQ(got["shown"], m.left != nullptr);
    if (m.left) {
      EXPECT_EQ(got["items"], json::parse(m.left));
    }
  }

  testing::internal::CaptureStderr();
  const json download = json::parse(control<StandInDownloadFn>("StandInDownload")(view_, "https://cdn.example/a.mp4"));
  EXPECT_EQ(download, json::parse(R"({"cancelled": true, "downloadUi": false})"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Lumavo: a download of `https://cdn.example/a.mp4` was refused: these windows save no files\n");
}

TEST_F(WebView2Backend, WorkPostedFromAnotherThreadRunsOnTheUiThreadInOrderAndNeverInsidePost) {
  const DWORD ui = ::GetCurrentThreadId();
  std::vector<std::pair<int, DWORD>> ran;
  std::thread worker([&] {
    // `i` is captured by value because the work runs after the loop has moved on. `ran` is
    // captured by reference, and needs no lock because the work is expected to run on the UI
    // thread alone.
    for (int i = 0; i < 3; ++i) platform_->post([&ran, i] { ran.emplace_back(i, ::GetCurrentThreadId()); });
  });
  // Joined before the loop runs, so all three pieces of work are waiting by then and the order
  // they run in is the order they were posted in.
  worker.join();
  bool inside = true;
  platform_->post([&] { inside = false; });
  EXPECT_TRUE(inside);  // not run yet: only the loop runs it
  ASSERT_TRUE(pump_until([&] { return ran.size() == 3 && !inside; }));
  EXPECT_EQ(ran, (std::vector<std::pair<int, DWORD>>{{0, ui}, {1, ui}, {2, ui}}));
}

// A user closing a dialog: found by its title from another thread, then answered with `command`.
std::thread answer_dialog(const wchar_t* title, WPARAM command, bool* seen) {
  return std::thread([title, command, seen] {
    HWND dialog = nullptr;
    for (int i = 0; i < 200 && !dialog; ++i) {
      dialog = ::FindWindowW(L"#32770", title);
      if (!dialog) ::Sleep(50);
    }
    *seen = dialog != nullptr;
    if (!dialog) return;
    ::Sleep(200);  // its controls are made once it shows
    ::PostMessageW(dialog, WM_COMMAND, command, 0);
  });
}

// A page's call that shows a dialog arrives inside the engine's WebMessageReceived handler; the dialog's own
// loop must not run there. It runs once the handler has returned, and the call is answered when it closes.
TEST_F(WebView2Backend, ADialogAPageAsksForRunsAfterTheEnginesHandlerHasReturnedAndAnswersWhenClosed) {
  auto desktop = shell::make_desktop();
  ASSERT_TRUE(desktop) << desktop.error().message;
  shell::WindowOptions options;
  options.label = "main";
  auto window = open(options, "lumavo://localhost/");
  ASSERT_TRUE(window);
  using Reply = std::function<void(std::string)>;
  struct Case {
    const char* name;
    const wchar_t* title;
    WPARAM command;
    std::function<void(Reply)> show;
    std::string answer;
  };
  shell::Desktop& d = **desktop;
  shell::PlatformWindow* parent = window.get();
  const Case cases[] = {
      {"a message box, OK", L"Lesson saved", IDOK,
       [&d, parent](Reply reply) {
         d.show_message(
             parent,
             {"Lesson saved", "The notes are saved.", shell::MessageKind::info, shell::MessageButtons::ok_cancel},
             [reply](bool yes) { reply(yes ? "yes" : "no"); });
       },
       "yes"},
      {"a question, closed", L"Delete the notes?", IDCANCEL,
       [&d, parent](Reply reply) {
         d.show_message(parent,
                        {"Delete the notes?", "They cannot be had back.", shell::MessageKind::warning,
                         shell::MessageButtons::ok_cancel},
                        [reply](bool yes) { reply(yes ? "yes" : "no"); });
       },
       "no"},
      {"an open dialog, cancelled", L"Open a lesson", IDCANCEL,
       [&d, parent](Reply reply) {
         d.show_file_dialog(parent, {false, "Open a lesson", std::nullopt, {}, false, false},
                            [reply](std::vector<std::string> paths) { reply(std::to_string(paths.size())); });
       },
       "0"},
  };
  auto post = control<StandInPostMessageFn>("StandInPostMessage");
  int number = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t posted = view(view_)["posted"].size();
    delegate_.on_call = c.show;
    bool seen = false;
    std::thread user = answer_dialog(c.title, c.command, &seen);
    const int loops_before = state()["loopsInsideHandlers"];
    post(view_, "lumavo://localhost/", (std::to_string(++number) + R"(:key{"cmd":"shell:dialog"})").c_str());
    const int loops_in_handler = state()["loopsInsideHandlers"].get<int>() - loops_before;
    const bool answered_in_handler = view(view_)["posted"].size() > posted;
    EXPECT_TRUE(pump_until([&] { return view(view_)["posted"].size() > posted; }));
    user.join();
    EXPECT_TRUE(seen) << "no dialog showed";
    EXPECT_EQ(loops_in_handler, 0) << "a dialog's loop ran inside the engine's event handler";
    EXPECT_FALSE(answered_in_handler);
    const json v = view(view_);
    ASSERT_EQ(v["posted"].size(), posted + 1);
    EXPECT_EQ(v["posted"].back(), (json{{"reply", number}, {"text", c.answer}}));
  }
  delegate_.on_call = nullptr;
}

TEST_F(WebView2Backend, AGoneRendererReloadsThePageAndAGoneBrowserIsStartedAgainUntilTheThirdLoss) {
  shell::WindowOptions options;
  options.label = "main";
  auto window = open(options, "lumavo://localhost/about");
  ASSERT_TRUE(window);
  auto fail = control<StandInProcessFailedFn>("StandInProcessFailed");
  fail(view_, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  fail(view_, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);  // one report of a hang: it may pass
  fail(view_, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);           // the engine starts another itself
  EXPECT_EQ(view(view_)["reloads"], 1);
  EXPECT_EQ(delegate_.lost, (std::vector<std::string>{"main"}));

  // The browser process gone, twice: each time a new environment, and the window a new view showing its page,
  // with the page script in place first; the old view closed. A second window's view of the same loss
  // reports it too, and counts once.
  shell::WindowOptions second_options;
  second_options.label = "second";
  auto second = open(second_options, "lumavo://localhost/");
  ASSERT_TRUE(second);
  for (int loss = 1; loss <= 2; ++loss) {
    SCOPED_TRACE(loss);
    const int environments = state()["environments"];
    const int views = view_count();
    const json before = state()["views"];
    for (int i = 0; i < views; ++i) {
      if (!before[static_cast<std::size_t>(i)]["closed"])
        fail(i, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    }
    ASSERT_TRUE(pump_until([&] {
      const json now = state()["views"];
      int shown = 0;
      for (std::size_t i = static_cast<std::size_t>(views); i < now.size(); ++i) shown += !now[i]["navigated"].empty();
      return shown == 2;
    }));
    const json s = state();
    EXPECT_EQ(s["environments"], environments + 1);
    ASSERT_EQ(s["views"].size(), static_cast<std::size_t>(views + 2));
    for (int i = 0; i < views; ++i) EXPECT_TRUE(s["views"][static_cast<std::size_t>(i)]["closed"]) << i;
    std::vector<std::string> shown;
    for (std::size_t i = static_cast<std::size_t>(views); i < s["views"].size(); ++i) {
      const json& v = s["views"][i];
      EXPECT_TRUE(v["inPrivate"]);
      EXPECT_EQ(v["navigated"][0]["scripts"], 1);
      EXPECT_FALSE(v["navigated"][0]["cancelled"]);
      const auto hwnd = v["hwnd"].get<std::uintptr_t>();
      EXPECT_TRUE(hwnd == reinterpret_cast<std::uintptr_t>(window->native()) ||
                  hwnd == reinterpret_cast<std::uintptr_t>(second->native()));
      shown.push_back(v["navigated"][0]["uri"]);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"lumavo://localhost/", "lumavo://localhost/about"}));
  }
  EXPECT_EQ(delegate_.lost.size(), 5u);
  EXPECT_TRUE(delegate_.destroyed.empty());

  // The third loss within 30 seconds ends the loop, with one sentence.
  testing::internal::CaptureStderr();
  fail(view_count() - 1, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  // run() returns once the loop has ended; a timer ends it too, and then the test fails.
  static bool timed_out;
  timed_out = false;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) {
    timed_out = true;
    ::PostQuitMessage(0);
  });
  const int environments = state()["environments"];
  platform_->run();
  ::KillTimer(nullptr, timer);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(state()["environments"], environments);
  EXPECT_EQ(said,
            "The WebView2 Runtime's browser process ended (every window's view went with it) 3 times within "
            "30 seconds, so Lumavo ends too.\n");
}

// The renderer ended: the page is loaded again, until the third loss within 30 s, after which the window says
// in a sentence that its page stopped, until its button starts it again with a whole budget; a report of a
// hang alone loads nothing.
TEST_F(WebView2Backend, AnEndedRendererReloadsThePageWithinTheBudgetThenSaysItStoppedUntilStartedAgain) {
  shell::WindowOptions options;
  options.label = "main";
  auto window = open(options, "lumavo://localhost/about");
  ASSERT_TRUE(window);
  auto fail = control<StandInProcessFailedFn>("StandInProcessFailed");
  testing::internal::CaptureStderr();
  fail(view_, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  fail(view_, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(view(view_)["reloads"], 0);
  EXPECT_TRUE(delegate_.lost.empty());
  for (int loss = 1; loss <= 4; ++loss) fail(view_, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(view(view_)["reloads"], 2);
  EXPECT_EQ(delegate_.lost, (std::vector<std::string>{"main", "main"}));
  EXPECT_EQ(said,
            "Lumavo: window `main` lost the engine process showing its page (it ended); loading the page again\n"
            "Lumavo: window `main` lost the engine process showing its page (it ended); loading the page again\n"
            "Lumavo: window `main` lost the engine process showing its page (it ended), 3 times within 30 s; its "
            "page is not loaded again, and the window can be closed\n");
  EXPECT_TRUE(delegate_.destroyed.empty());

  // The page saying so, a page of text the engine gives the origin about:blank, goes ahead; its button goes to
  // the page given up.
  ASSERT_TRUE(pump_until([&] { return view(view_)["navigated"].back().contains("html"); }));
  const json given_up = view(view_)["navigated"].back();
  EXPECT_FALSE(given_up["cancelled"]);
  const std::string html = given_up["html"];
  EXPECT_NE(html.find("<p id=\"stopped\">The lesson list stopped working.</p>"), std::string::npos) << html;
  EXPECT_NE(html.find(R"(location.replace("lumavo://localhost/about"))"), std::string::npos) << html;

  // Another origin stays out; the navigation to the page given up is its button: the page comes back and
  // registers anew, and the next loss loads it again.
  auto navigate = control<StandInNavigateFn>("StandInNavigate");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(json::parse(navigate(view_, "https://elsewhere.example/", 0))["cancelled"]);
  EXPECT_FALSE(json::parse(navigate(view_, "lumavo://localhost/about", 0))["cancelled"]);
  EXPECT_EQ(delegate_.lost, (std::vector<std::string>{"main", "main", "main"}));
  fail(view_, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(view(view_)["reloads"], 3);
  EXPECT_EQ(delegate_.lost, (std::vector<std::string>{"main", "main", "main", "main"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Lumavo: window `main` starts its page again, as asked\n"
            "Lumavo: window `main` lost the engine process showing its page (it ended); loading the page again\n");
}

// The engine's reports as they come, seconds after the first, and what the window does about each.
TEST(RendererWatch, ReloadsAnEndedPageWithinTheBudgetAndAHangingOneOnlyOnceItHasHungLongEnough) {
  using shell::win32::RendererWatch;
  using Action = RendererWatch::Action;
  enum Event { exited, unresponsive, alive, restart_asked };
  struct Step {
    int at;  // seconds
    Event event;
    Action expect;  // for alive and restart_asked: not looked at
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Action w = Action::wait, r = Action::reload, g = Action::give_up;
  const std::vector<Case> cases = {
      {"ended twice, then a third time within 30 s, then again",
       {{0, exited, r}, {5, exited, r}, {10, exited, g}, {50, exited, w}}},
      {"ended three times, 31 s apart", {{0, exited, r}, {31, exited, r}, {62, exited, r}}},
      {"given up, then started again by the user: the whole budget again",
       {{0, exited, r},
        {5, exited, r},
        {10, exited, g},
        {12, restart_asked, w},
        {14, exited, r},
        {16, exited, r},
        {18, exited, g},
        {20, exited, w}}},
      {"started again in the middle of a hang: the hang is the old page's",
       {{0, unresponsive, w},
        {5, unresponsive, w},
        {10, unresponsive, w},
        {12, restart_asked, w},
        {15, unresponsive, w},
        {20, unresponsive, w},
        {25, unresponsive, w},
        {30, unresponsive, w},
        {35, unresponsive, r}}},
      {"a short hang passes", {{0, unresponsive, w}, {3, unresponsive, w}, {6, unresponsive, w}}},
      {"a hang reported every few seconds for 20 s",
       {{0, unresponsive, w},
        {5, unresponsive, w},
        {10, unresponsive, w},
        {15, unresponsive, w},
        {20, unresponsive, r},
        {25, unresponsive, w}}},
      {"two short hangs with a silence between them are not one long one",
       {{0, unresponsive, w},
        {5, unresponsive, w},
        {10, unresponsive, w},
        {21, unresponsive, w},
        {26, unresponsive, w},
        {35, unresponsive, w},
        {41, unresponsive, r}}},
      {"the page answering ends a hang",
       {{0, unresponsive, w},
        {5, unresponsive, w},
        {10, unresponsive, w},
        {12, alive, w},
        {15, unresponsive, w},
        {20, unresponsive, w},
        {25, unresponsive, w},
        {30, unresponsive, w},
        {35, unresponsive, r}}},
      {"long hangs and an ending share the budget",
       {{0, unresponsive, w},
        {5, unresponsive, w},
        {10, unresponsive, w},
        {15, unresponsive, w},
        {20, unresponsive, r},
        {22, exited, r},
        {23, unresponsive, w},
        {28, unresponsive, w},
        {33, unresponsive, w},
        {38, unresponsive, w},
        {43, unresponsive, g}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RendererWatch watch;
    const auto start = RendererWatch::Clock::time_point{} + std::chrono::hours(1);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.at);
      const auto now = start + std::chrono::seconds(step.at);
      if (step.event == alive || step.event == restart_asked) {
        step.event == alive ? watch.alive() : watch.restart_asked();
        continue;
      }
      const Action got = step.event == exited ? watch.exited(now) : watch.unresponsive(now);
      EXPECT_EQ(static_cast<int>(got), static_cast<int>(step.expect));
    }
  }
}

// Runs the loop until it ends (quit), or ten seconds have passed; true when it ended by itself.
bool run_until_quit(shell::Platform& platform) {
  static bool timed_out;
  timed_out = false;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) {
    timed_out = true;
    ::PostQuitMessage(0);
  });
  platform.run();
  ::KillTimer(nullptr, timer);
  return !timed_out;
}

// An environment refused for a while (its folder still in use) is asked for again a few times; one refused
// for good ends the loop with the reason. Neither is asked for before the lost browser process has gone.
TEST_F(WebView2Backend, AnEnvironmentRefusedForAWhileIsAskedForAgainAndOneRefusedForGoodEndsTheLoop) {
  shell::WindowOptions options;
  options.label = "main";
  auto window = open(options, "lumavo://localhost/");
  ASSERT_TRUE(window);
  auto fail = control<StandInProcessFailedFn>("StandInProcessFailed");
  auto refuse = control<StandInFailEnvironmentFn>("StandInFailEnvironment");
  const int attempts = state()["environmentAttempts"], views = view_count();
  refuse(static_cast<long>(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)));
  refuse(static_cast<long>(E_ACCESSDENIED));
  fail(view_, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(pump_until([&] { return view_count() > views && !view(views)["navigated"].empty(); }));
  EXPECT_EQ(state()["environmentAttempts"], attempts + 3);
  EXPECT_EQ(state()["refusedWhileFolderHeld"], 0);

  refuse(static_cast<long>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)));  // the folder's environment has other options
  testing::internal::CaptureStderr();
  fail(views, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_TRUE(run_until_quit(*platform_));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(state()["environmentAttempts"], attempts + 4);
  EXPECT_EQ(state()["refusedWhileFolderHeld"], 0);
  EXPECT_TRUE(
      said.starts_with("The WebView2 Runtime's browser process ended (every window's view went with it) and "
                       "could not be started again ("))
      << said;
}

// The player's full-screen button: the engine says the page's element is full screen, and the window becomes
// full screen itself (no title bar, the whole monitor, the taskbar covered), and back as it was.
TEST_F(WebView2Backend, ThePagesFullScreenMakesTheWindowFullScreenAndBack) {
  shell::WindowOptions options;
  options.width = 400;
  options.height = 300;
  auto window = open(options, "lumavo://localhost/about");
  ASSERT_TRUE(window);
  auto hwnd = static_cast<HWND>(window->native());
  RECT before;
  ::GetWindowRect(hwnd, &before);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  auto full_screen = control<StandInFullScreenFn>("StandInFullScreen");

  full_screen(view_, 1);
  EXPECT_TRUE(window->state().fullscreen);
  EXPECT_FALSE(::GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);
  RECT now;
  ::GetWindowRect(hwnd, &now);
  EXPECT_TRUE(::EqualRect(&now, &monitor.rcMonitor))
      << now.left << "," << now.top << " " << now.right << "," << now.bottom;
  RECT client;
  ::GetClientRect(hwnd, &client);
  EXPECT_EQ(view(view_)["bounds"], json::array({0, 0, client.right, client.bottom}));

  full_screen(view_, 0);
  EXPECT_FALSE(window->state().fullscreen);
  EXPECT_TRUE(::GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);
  ::GetWindowRect(hwnd, &now);
  EXPECT_TRUE(::EqualRect(&now, &before)) << now.left << "," << now.top << " " << now.right << "," << now.bottom;
  EXPECT_EQ(window->state().width, 400);
}

// The page has the keyboard focus when the window opens and each time it is activated again; the engine hears
// of the window's moves; a monitor of another scale keeps the client area's logical size; nothing is drawn
// while the window is minimized.
TEST_F(WebView2Backend, TheViewHasTheFocusHearsOfMovesKeepsItsLogicalSizeAndRestsWhileMinimized) {
  auto window = open({}, "lumavo://localhost/");
  ASSERT_TRUE(window);
  auto hwnd = static_cast<HWND>(window->native());
  EXPECT_EQ(view(view_)["focusMoves"], json::array({COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC}));
  ::SendMessageW(hwnd, WM_ACTIVATE, WA_CLICKACTIVE, 0);
  ::SendMessageW(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  ::SendMessageW(hwnd, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(view(view_)["focusMoves"].size(), 3u);

  const int notices = view(view_)["positionNotices"];
  RECT outer;
  ::GetWindowRect(hwnd, &outer);
  ::SetWindowPos(hwnd, nullptr, outer.left + 30, outer.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GT(view(view_)["positionNotices"].get<int>(), notices);

  for (UINT dpi : {144u, 192u, 96u}) {
    SCOPED_TRACE(dpi);
    SIZE size{0, 0};
    EXPECT_TRUE(::SendMessageW(hwnd, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size)));
    RECT expect{0, 0, static_cast<LONG>(800 * dpi / 96), static_cast<LONG>(600 * dpi / 96)};
    ::AdjustWindowRectExForDpi(&expect, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
    EXPECT_EQ(size.cx, expect.right - expect.left);
    EXPECT_EQ(size.cy, expect.bottom - expect.top);
  }

  ::ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(pump_until([&] { return !view(view_)["visible"].get<bool>(); }));
  ::ShowWindow(hwnd, SW_RESTORE);
  EXPECT_TRUE(pump_until([&] { return view(view_)["visible"].get<bool>(); }));
}

TEST_F(WebView2Backend, AWindowClosedByTheUserOrTheProgramTellsTheDelegateAndClosesItsView) {
  shell::WindowOptions options;
  options.label = "main";
  auto main = open(options, "lumavo://localhost/");
  ASSERT_TRUE(main);
  // Kept because opening the second window overwrites `view_`.
  const int main_view = view_;
  options.label = "hhhhh";
  auto player = open(options, "lumavo://localhost/about");
  ASSERT_TRUE(player);
  ::PostMessageW(static_cast<HWND>(player->native()), WM_CLOSE, 0, 0);  // the user's close button
  ASSERT_TRUE(pump_until([&] { return delegate_.destroyed.size() == 1; }));
  EXPECT_EQ(delegate_.destroyed, std::vector<std::string>{"hhhhh"});
  EXPECT_TRUE(view(view_)["closed"]);
  EXPECT_FALSE(view(main_view)["closed"]);
  main->close();
  ASSERT_TRUE(pump_until([&] { return delegate_.destroyed.size() == 2; }));
  EXPECT_EQ(delegate_.destroyed.back(), "main");
  EXPECT_TRUE(view(main_view)["closed"]);
}

TEST_F(WebView2Backend, ACentredWindowSitsInTheWorkAreaAndSizeLimitsHold) {
  // The starting size lies inside the limits, so centring is checked first without any clamping at
  // play.
  shell::WindowOptions options;
  options.width = 400;
  options.height = 300;
  options.center = true;
  options.min_width = 300;
  options.min_height = 200;
  options.max_width = 500;
  options.max_height = 400;
  auto window = open(options, "lumavo://localhost/about");
  ASSERT_TRUE(window);
  auto hwnd = static_cast<HWND>(window->native());
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  RECT outer;
  ::GetWindowRect(hwnd, &outer);
  const RECT& area = monitor.rcWork;
  // The two margins may differ by one pixel, since an odd remainder cannot be halved: 617 spare
  // pixels make 308 and 309. The work area is used rather than the whole monitor, so a taskbar
  // shifts the centre.
  EXPECT_NEAR(outer.left - area.left, area.right - outer.right, 1);
  EXPECT_NEAR(outer.top - area.top, area.bottom - outer.bottom, 1);

  struct Case {
    int width, height, expect_width, expect_height;
  };
  // Each side is held within its own limits: 100 by 100 grows to 300 by 200, 900 by 900 shrinks to
  // 500 by 400, and 450 by 350 passes unchanged. The state is read straight after `apply`, so the
  // new size must be in force when it returns.
  for (const auto& c : {Case{100, 100, 300, 200}, Case{900, 900, 500, 400}, Case{450, 350, 450, 350}}) {
    SCOPED_TRACE(c.width);
    window->apply(shell::change::Size{c.width, c.height});
    auto s = window->state();
    EXPECT_EQ(s.width, c.expect_width);
    EXPECT_EQ(s.height, c.expect_height);
  }
}

}  // namespace

namespace shortcuts {

// The desktop's message-only window for system-wide shortcuts, as a WM_HOTKEY reaches it.
HWND shortcut_window() { return ::FindWindowExW(HWND_MESSAGE, nullptr, L"Lumavo.Shortcuts", nullptr); }

// A shortcut grabbed once, refused a second time (by us and, for as long as we hold it, for another window
// of the system), its WM_HOTKEY reaching its listener only, released and free again.
TEST(Win32Shortcuts, GrabbedOnceReachTheirListenerAndAreFreeAgainWhenReleased) {
  auto made = shell::make_desktop();
  ASSERT_TRUE(made) << made.error().message;
  auto& desktop = **made;
  const shell::Shortcut ctrl_alt_k{shell::Shortcut::control | shell::Shortcut::alt, "K"};
  const shell::Shortcut shift_f5{shell::Shortcut::shift, "F5"};
  std::vector<std::string> pressed;
  ASSERT_TRUE(desktop.grab_shortcut(ctrl_alt_k, [&] { pressed.push_back("ctrl+alt+k"); }));
  ASSERT_TRUE(desktop.grab_shortcut(shift_f5, [&] { pressed.push_back("shift+f5"); }));
  // The refused grab must not replace the first listener: its empty callback would swallow the key
  // press that is expected below.
  auto again = desktop.grab_shortcut(ctrl_alt_k, [] {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "the shortcut is grabbed already");
  auto not_a_key = desktop.grab_shortcut({shell::Shortcut::control, "NoSuchKey"}, [] {});
  ASSERT_FALSE(not_a_key);
  EXPECT_EQ(not_a_key.error().message, "`NoSuchKey` is not a key");
  // The system holds it for us: another window cannot register the same combination.
  HWND other = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  EXPECT_FALSE(::RegisterHotKey(other, 1, MOD_CONTROL | MOD_ALT, 'K'));

  // `WM_HOTKEY` carries the modifiers in the low word of its last parameter and the key in the
  // high word. The messages below all pass 0 as the hot key's id, so the right listener can be
  // found only from the combination.
  HWND target = shortcut_window();
  ASSERT_TRUE(target);
  ::PostMessageW(target, WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL | MOD_ALT, 'K'));
  ::PostMessageW(target, WM_HOTKEY, 0, MAKELPARAM(MOD_SHIFT, VK_F5));
  ::PostMessageW(target, WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL, 'K'));  // not grabbed
  // `pump_until` empties the queue before it looks at the condition again, so the third message,
  // posted before the wait, has been handled as well by the time it returns. The exact comparison
  // that follows thus shows that it reached no listener.
  ASSERT_TRUE(pump_until([&] { return pressed.size() >= 2; }));
  EXPECT_EQ(pressed, (std::vector<std::string>{"ctrl+alt+k", "shift+f5"}));

  desktop.release_shortcut(ctrl_alt_k);
  desktop.release_shortcut(ctrl_alt_k);  // twice: nothing more
  ::PostMessageW(target, WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL | MOD_ALT, 'K'));
  ::PostMessageW(target, WM_HOTKEY, 0, MAKELPARAM(MOD_SHIFT, VK_F5));
  // The released combination was posted first, so if it still had a listener it would be the third
  // entry. The third entry being `shift+f5` shows that it was dropped and that the other shortcut
  // was not released with it.
  ASSERT_TRUE(pump_until([&] { return pressed.size() >= 3; }));
  EXPECT_EQ(pressed.back(), "shift+f5");
  EXPECT_EQ(pressed.size(), 3u);
  // Released: the system lets another window have it, and then refuses it to us.
  EXPECT_TRUE(::RegisterHotKey(other, 1, MOD_CONTROL | MOD_ALT, 'K'));
  // This refusal comes from the system, unlike the earlier one for a shortcut held by the desktop
  // itself, and has a message of its own.
  auto taken = desktop.grab_shortcut(ctrl_alt_k, [] {});
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().message.starts_with("the shortcut is taken by another program")) << taken.error().message;
  ::UnregisterHotKey(other, 1);
  // The failed grab must leave no entry behind, or this one would be refused as grabbed already
  // although nobody holds the combination.
  EXPECT_TRUE(desktop.grab_shortcut(ctrl_alt_k, [] {}));
  ::DestroyWindow(other);
}

}  // namespace shortcuts

namespace file_dialogs {

// The common file dialogs as wine shows them, driven from another thread as a user would: found by the title
// the desktop gave them, a name typed into their file-name field, then OK or Cancel.
struct Dialog {
  HWND hwnd = nullptr;
  HWND name = nullptr;                  // the file-name field
  std::vector<std::string> file_types;  // the entries of the type list
};

// Called by `EnumChildWindows` for each control at any depth; `into` is the address of the
// `Dialog` being filled.
BOOL CALLBACK collect(HWND child, LPARAM into) {
  auto& dialog = *reinterpret_cast<Dialog*>(into);
  wchar_t kind[32] = {};
  ::GetClassNameW(child, kind, 32);
  // The first visible edit field is taken as the file-name field, and later ones do not replace
  // it.
  if (std::wstring_view(kind) == L"Edit" && !dialog.name && ::IsWindowVisible(child)) dialog.name = child;
  // The entries of each combo box found are gathered, not just those of the type list, so a check
  // can only ask whether an entry is among them.
  if (std::wstring_view(kind) == L"ComboBox") {
    const auto count = ::SendMessageW(child, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count && count != CB_ERR; ++i) {
      wchar_t entry[256] = {};
      // The buffer has room for 255 characters and the closing zero. A longer entry is not fetched
      // and is listed as empty text, which keeps the copy inside the buffer.
      if (::SendMessageW(child, CB_GETLBTEXTLEN, i, 0) < 255)
        ::SendMessageW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
      dialog.file_types.push_back(to_utf8(entry));
    }
  }
  return TRUE;
}

Dialog find_dialog(const wchar_t* title) {
  Dialog dialog;
  // Looks every 50 ms for up to 200 times, so for about ten seconds. If no dialog appears, `hwnd`
  // stays null and the caller has to check it.
  for (int i = 0; i < 200 && !dialog.hwnd; ++i) {
    dialog.hwnd = ::FindWindowW(L"#32770", title);
    if (!dialog.hwnd) ::Sleep(50);
  }
  if (dialog.hwnd) {
    ::Sleep(300);  // its controls are made once it shows
    ::EnumChildWindows(dialog.hwnd, &collect, reinterpret_cast<LPARAM>(&dialog));
  }
  return dialog;
}

struct Case {
  const char* name;
  // As the cases fill it, in order: save instead of open, title, starting folder or file, filters,
  // several files allowed, choose a folder.
  shell::FileDialog spec;
  // Empty text differs from null: it presses OK and leaves the field as the dialog filled it,
  // which is how the given name `notes.txt` is accepted.
  const wchar_t* typed;             // null: Cancel
  std::vector<std::string> expect;  // file names in the folder, or "." for the folder itself
};

std::wstring wide(const std::string& text) { return *shell::win32::to_utf16(text); }

TEST(Win32FileDialogs, AnswerWithTheChosenPathsOrNoneWhenCancelled) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  auto made = shell::make_desktop();
  ASSERT_TRUE(made) << made.error().message;
  auto& desktop = **made;
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::string folder = to_utf8(temp) + "lumavo-dialogs-" + std::to_string(::GetCurrentProcessId());
  ::CreateDirectoryW(wide(folder).c_str(), nullptr);
  for (const char* file : {"a.txt", "b.txt", "课程.txt"}) {
    HANDLE h = ::CreateFileW(wide(folder + "\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
  }
  ::CreateDirectoryW(wide(folder + "\\sub").c_str(), nullptr);
  const std::vector<shell::FileFilter> text_files{{"Text files", {"txt"}}, {"All files", {"*"}}};
  const Case cases[] = {
      {"open, cancelled", {false, "Open a lesson", folder, text_files, false, false}, nullptr, {}},
      {"open one", {false, "Open a lesson", folder, text_files, false, false}, L"a.txt", {"a.txt"}},
      {"open one, not ASCII", {false, "Open a lesson", folder, text_files, false, false}, L"课程.txt", {"课程.txt"}},
      {"open several",
       {false, "Open lessons", folder, text_files, true, false},
       L"\"a.txt\" \"b.txt\"",
       {"a.txt", "b.txt"}},
      {"save under the given name",
       {true, "Save the notes", folder + "/notes.txt", text_files, false, false},
       L"",
       {"notes.txt"}},
      {"save under a typed name",
       {true, "Save the notes", folder, text_files, false, false},
       L"typed.txt",
       {"typed.txt"}},
      {"save, cancelled", {true, "Save the notes", folder, text_files, false, false}, nullptr, {}},
      {"a folder", {false, "Choose a folder", folder, {}, false, true}, L"sub", {"sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog seen;
    std::wstring typed = c.typed ? c.typed : L"";
    std::thread user([&] {
      seen = find_dialog(wide(c.spec.title).c_str());
      if (!seen.hwnd) return;
      if (!c.typed) {
        ::PostMessageW(seen.hwnd, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      if (!typed.empty() && seen.name)
        ::SendMessageW(seen.name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
      ::PostMessageW(seen.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(seen.hwnd, IDOK)));
      // A dialog that did not take the answer is cancelled, so that the case fails rather than waits.
      for (int i = 0; i < 100 && ::IsWindow(seen.hwnd); ++i) ::Sleep(50);
      if (::IsWindow(seen.hwnd)) ::PostMessageW(seen.hwnd, WM_COMMAND, IDCANCEL, 0);
    });
    std::optional<std::vector<std::string>> answered;
    int answers = 0;
    desktop.show_file_dialog(nullptr, c.spec, [&](std::vector<std::string> paths) {
      ++answers;
      answered = std::move(paths);
    });
    // The dialog runs from the loop, after this call has returned.
    pump_until([&] { return answers > 0; });
    user.join();
    ASSERT_TRUE(seen.hwnd) << "no dialog titled " << c.spec.title;
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(answered);
    std::vector<std::string> expect;
    for (const auto& name : c.expect) expect.push_back(name == std::string(".") ? folder : folder + "\\" + name);
    std::vector<std::string> got = *answered;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expect);
    if (!c.spec.filters.empty()) {
      auto has = [&](std::string_view name) {
        return std::any_of(seen.file_types.begin(), seen.file_types.end(),
                           [&](const std::string& entry) { return entry.find(name) != std::string::npos; });
      };
      EXPECT_TRUE(has("Text files") && has("All files")) << ::testing::PrintToString(seen.file_types);
    }
  }
  for (const char* file : {"a.txt", "b.txt", "课程.txt"}) ::DeleteFileW(wide(folder + "\\" + file).c_str());
  ::RemoveDirectoryW(wide(folder + "\\sub").c_str());
  ::RemoveDirectoryW(wide(folder).c_str());
  ::CoUninitialize();
}

}  // namespace file_dialogs

namespace notifications {

// A message-only window is not among the top-level windows, so it is looked up by class under
// `HWND_MESSAGE`. Null means that there is no such window, which the end of the test relies on.
HWND notification_window() { return ::FindWindowExW(HWND_MESSAGE, nullptr, L"Lumavo.Notifications", nullptr); }

// Whether the notification area holds the icon of ours with this id: only an icon it holds can be modified.
bool in_the_area(HWND window, UINT id) {
  // No flags are set, so the modification changes nothing about the icon and serves only as a
  // question. Window and id together name the icon.
  NOTIFYICONDATAW ours{};
  ours.cbSize = sizeof(ours);
  ours.hWnd = window;
  ours.uID = id;
  return ::Shell_NotifyIconW(NIM_MODIFY, &ours);
}

// Wine's desktop keeps a notification area even on an X display without a tray: each notification's icon is
// in it while its balloon shows, gone when the balloon has gone, and gone with the desktop.
TEST(Win32Notifications, ShowAnIconUntilTheBalloonGoesAndLeaveNoneBehind) {
  auto made = shell::make_desktop();
  ASSERT_TRUE(made) << made.error().message;
  HWND window = notification_window();
  ASSERT_TRUE(window);
  std::vector<std::expected<void, shell::Error>> answers;
  // A body longer than the balloon holds is cut, not refused; an empty one still shows.
  (*made)->notify({"Lumavo", "Lesson ready", std::string(400, 'x')}, [&](auto shown) { answers.push_back(shown); });
  (*made)->notify({"Lumavo", "课程", ""}, [&](auto shown) { answers.push_back(shown); });
  // Both answers are there without any pumping, so `notify` reports the outcome before it returns.
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& shown : answers) EXPECT_TRUE(shown) << shown.error().message;
  // The icons are numbered from 1 in the order of the notifications, so 1 is the long one and 2
  // the one with an empty body.
  EXPECT_TRUE(in_the_area(window, 1));
  EXPECT_TRUE(in_the_area(window, 2));
  // The area tells the icon's window that the first balloon timed out: that icon goes, the other stays.
  ::PostMessageW(window, WM_APP + 1, 1, NIN_BALLOONTIMEOUT);
  // In the message posted above, the first parameter is the icon's id and the second the event.
  // The icon is removed when the loop delivers it, so this has to pump.
  EXPECT_TRUE(pump_until([&] { return !in_the_area(window, 1); }));
  EXPECT_TRUE(in_the_area(window, 2));
  // Destroying the desktop has to remove the second icon and the window at once: nothing is pumped
  // before the checks that follow.
  made->reset();
  EXPECT_FALSE(notification_window());
  EXPECT_FALSE(in_the_area(window, 2)) << "an icon of ours outlived the desktop";
}

}  // namespace notifications
