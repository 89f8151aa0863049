// The page services over a stand-in application: path arithmetic and folders, scopes, window options and
// state, and event targeting, without an engine. The engine tests keep the wiring to real windows.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/desktop.hpp"
#include "shell/platform.hpp"
#include "shell/scopes.hpp"
#include "shell/services/events.hpp"
#include "shell/services/services.hpp"
#include "shell/system.hpp"

namespace {

// The same absolute path on this system: rooted at "C:\\" on Windows, where "/" alone is no root.
#ifdef _WIN32
constexpr std::string_view kRoot = "C:/";
#else
constexpr std::string_view kRoot = "/";
#endif

std::string rooted(std::string_view below) { return std::string(kRoot) + std::string(below); }

// A path as the path services give it back: Windows writes its own separator.
std::string native(std::string path) {
#ifdef _WIN32
  std::ranges::replace(path, '/', '\\');
#endif
  return path;
}

using nlohmann::json;
using shell::Outcome;

class FakeSystem final : public shell::System {
 public:
  FakeSystem(std::string separator, std::string delimiter, std::map<shell::Folder, std::string> folders)
      : separator_(std::move(separator)), delimiter_(std::move(delimiter)), folders_(std::move(folders)) {}
  shell::OsFacts os() const override { return {"windows", "windows", "Windows_NT", "10.0.19045", "x86_64"}; }
  std::string_view path_separator() const override { return separator_; }
  std::string_view path_delimiter() const override { return delimiter_; }
  std::optional<std::string> folder(shell::Folder which) const override {
    auto it = folders_.find(which);
    return it == folders_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::expected<void, shell::Error> relaunch() const override { return {}; }

 private:
  std::string separator_, delimiter_;
  std::map<shell::Folder, std::string> folders_;
};

class FakeDesktop final : public shell::Desktop {
 public:
  std::optional<std::string> locale() const override { return "en-US"; }
  void write_clipboard_text(const std::string&) override {}
  void read_clipboard_text(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  std::expected<void, shell::Error> open_with_default_handler(const std::string&) override { return {}; }
  void show_message(shell::PlatformWindow*, shell::MessageBox, std::function<void(bool)> done) override { done(false); }
  void show_file_dialog(shell::PlatformWindow*, shell::FileDialog,
                        std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void notify(shell::Notification, std::function<void(std::expected<void, shell::Error>)> done) override { done({}); }
  std::expected<void, shell::Error> grab_shortcut(const shell::Shortcut& s, std::function<void()>) override {
    grabbed.push_back(s);
    return {};
  }
  void release_shortcut(const shell::Shortcut&) override {}

  std::vector<shell::Shortcut> grabbed;
};

// A window that keeps what it is told: the event records it receives and the changes applied to it.
class FakeWindow final : public shell::PlatformWindow {
 public:
  void deliver_event(const std::string& record) override { events.push_back(json::parse(record)); }
  void deliver_answer(const std::string&) override {}
  void evaluate(std::string, std::function<void(std::expected<json, shell::Error>)> done) override { done(json()); }
  shell::WindowState state() const override { return now; }
  void apply(const shell::WindowChange& change) override { applied.push_back(change); }
  void close() override {}
  void* native() override { return nullptr; }

  shell::WindowState now;
  std::vector<json> events;
  std::vector<shell::WindowChange> applied;
};

class FakeHost final : public shell::ServiceHost {
 public:
  explicit FakeHost(const FakeSystem& system) : system_(system) {
    context_.config.identifier = "com.example.lessons";
    context_.package.name = "lessons";
    for (auto label : {"main", "second", "third"}) windows_.emplace(label, FakeWindow{});
  }
  const shell::AppContext& context() const override { return context_; }
  const shell::Scopes& scopes() const override { return allowed; }
  const shell::System& system() const override { return system_; }
  FakeDesktop& desktop() override { return desktop_; }
  shell::Listeners& listeners() override { return listeners_; }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }
  shell::PlatformWindow* window(std::string_view label) const override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : const_cast<FakeWindow*>(&it->second);
  }
  std::expected<void, shell::Error> open_window(const shell::WindowOptions& options) override {
    opened.push_back(options);
    return {};
  }
  void close_window(std::string_view label) override { closed.emplace_back(label); }
  void exit(int code) override { exit_code = code; }

  FakeWindow& at(const std::string& label) { return windows_.at(label); }
  void add_window(const std::string& label) { windows_.emplace(label, FakeWindow{}); }

  shell::Scopes allowed;
  std::vector<shell::WindowOptions> opened;
  std::vector<std::string> closed;
  std::optional<int> exit_code;

 private:
  const FakeSystem& system_;
  shell::AppContext context_;
  FakeDesktop desktop_;
  shell::Listeners listeners_;
  std::map<std::string, FakeWindow> windows_;
};

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    for (auto add :
         {shell::add_app_services, shell::add_process_services, shell::add_fs_services, shell::add_os_services,
          shell::add_path_services, shell::add_window_services, shell::add_shell_services, shell::add_event_services,
          shell::add_http_services, shell::add_shortcut_services, shell::add_dialog_services}) {
      add(table_);
    }
  }

  // Calls a service from window `from`; the answer it gave at once, or nothing when it has not answered.
  std::optional<Outcome> call(const std::string& from, const std::string& name, json args = json::object()) {
    std::optional<Outcome> answer;
    auto service = table_.find(name);
    EXPECT_NE(service, table_.end()) << name;
    if (service == table_.end()) return answer;
    service->second(shell::ServiceCall{host_, from, std::move(args),
                                       shell::ReplyChannel([&answer](Outcome o) { answer = std::move(o); })});
    return answer;
  }
  json value(const std::string& name, json args = json::object()) {
    auto answer = call("main", name, std::move(args));
    EXPECT_TRUE(answer && *answer) << name << ": " << (answer && !*answer ? answer->error().dump() : "no answer");
    return answer && *answer ? **answer : json();
  }
  std::string refusal(const std::string& name, json args = json::object(), const std::string& from = "main") {
    auto answer = call(from, name, std::move(args));
    EXPECT_TRUE(answer && !*answer) << name << " was not refused";
    return answer && !*answer ? answer->error().get<std::string>() : "";
  }

  FakeSystem posix_{"/",
                    ":",
                    {{shell::Folder::config, "/home/ann/.config"},
                     {shell::Folder::data, "/home/ann/.local/share"},
                     {shell::Folder::local_data, "/home/ann/.local/share"},
                     {shell::Folder::cache, "/home/ann/.cache/"},
                     {shell::Folder::home, "/home/ann"}}};
  FakeHost host_{posix_};
  shell::ServiceTable table_;
};

TEST_F(ServicesTest, PathArithmetic) {
  struct Case {
    const char* op;
    json args;
    json expected;
  };
#ifdef _WIN32
  // Drive letters, either separator in and "\\" out, names in UTF-8.
  const Case cases[] = {
      {"join", {{"paths", {"a", "b\\", "c.txt"}}}, "a\\b\\c.txt"},
      {"join", {{"paths", {"", "a", "", "../b"}}}, "b"},
      {"join", {{"paths", {"C:\\x\\", "y"}}}, "C:\\x\\y"},
      {"normalize", {{"path", "C:/a/./b/../c/"}}, "C:\\a\\c"},
      {"normalize", {{"path", "C:\\"}}, "C:\\"},
      {"normalize", {{"path", ""}}, "."},
      {"is_absolute", {{"path", "C:\\a"}}, true},
      {"is_absolute", {{"path", "\\a"}}, false},
      {"is_absolute", {{"path", "a\\b"}}, false},
      {"dirname", {{"path", "C:\\课程\\第一课.mp4"}}, "C:\\课程"},
      {"dirname", {{"path", "C:\\a\\b\\"}}, "C:\\a"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"dirname", {{"path", "C:\\"}}, "C:\\"},
      {"basename", {{"path", "C:\\课程\\第一课.mp4"}}, "第一课.mp4"},
      {"basename", {{"path", "C:\\课程\\第一课.mp4"}, {"ext", ".mp4"}}, "第一课"},
      {"basename", {{"path", "C:\\a\\b\\"}}, "b"},
      {"extname", {{"path", "D:\\a\\b.tar.gz"}}, ".gz"},
      {"extname", {{"path", "D:\\a\\b"}}, ""},
  };
#else
  const Case cases[] = {
      {"join", {{"paths", {"a", "b/", "c.txt"}}}, "a/b/c.txt"},
      {"join", {{"paths", {"", "a", "", "../b"}}}, "b"},
      {"join", {{"paths", json::array()}}, "."},
      {"join", {{"paths", {"/x/", "y"}}}, "/x/y"},
      {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"normalize", {{"path", ""}}, "."},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"dirname", {{"path", "/"}}, "/"},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}, ".txt"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/课程/第一课.mp4"}}, "第一课.mp4"},
      {"extname", {{"path", "/a/b.tar.gz"}}, ".gz"},
      {"extname", {{"path", "/a/b"}}, ""},
  };
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(value(std::string("shell:path.") + c.op, c.args), c.expected) << c.op << " " << c.args.dump();
  }
  EXPECT_EQ(refusal("shell:path.join", {{"paths", "a/b"}}), "argument `paths` must be an array of strings");
  EXPECT_EQ(refusal("shell:path.basename", {{"path", 7}}), "argument `path` must be a string");
}

TEST_F(ServicesTest, SeparatorsAreTheSystems) {
  EXPECT_EQ(value("shell:path.sep"), "/");
  EXPECT_EQ(value("shell:path.delimiter"), ":");
  FakeSystem windows{"\\", ";", {}};
  FakeHost on_windows{windows};
  std::optional<Outcome> sep, delimiter, joined;
  auto ask = [&](const char* name, json args, std::optional<Outcome>& into) {
    table_.at(name)(shell::ServiceCall{on_windows, "main", std::move(args),
                                       shell::ReplyChannel([&into](Outcome o) { into = std::move(o); })});
  };
  ask("shell:path.sep", json::object(), sep);
  ask("shell:path.delimiter", json::object(), delimiter);
  ask("shell:path.join", {{"paths", {"lessons", "one"}}}, joined);
  ASSERT_TRUE(sep && *sep && delimiter && *delimiter && joined && *joined);
  EXPECT_EQ(**sep, "\\");
  EXPECT_EQ(**delimiter, ";");
  EXPECT_EQ(**joined, "lessons\\one");
}

TEST_F(ServicesTest, FoldersComeFromTheSystem) {
  EXPECT_EQ(value("shell:path.app_config_dir"), native("/home/ann/.config/com.example.lessons"));
  EXPECT_EQ(value("shell:path.app_log_dir"), native("/home/ann/.config/com.example.lessons/logs"));
  EXPECT_EQ(value("shell:path.app_cache_dir"), native("/home/ann/.cache/com.example.lessons"));  // without the "/"
  EXPECT_EQ(value("shell:path.home_dir"), "/home/ann");
  EXPECT_EQ(refusal("shell:path.video_dir"), "the user's videos folder is not known");

  // Local data apart from the roaming data, where the system tells them apart.
  FakeSystem windows{"\\",
                     ";",
                     {{shell::Folder::data, "C:/Users/ann/AppData/Roaming"},
                      {shell::Folder::local_data, "C:/Users/ann/AppData/Local"}}};
  FakeHost on_windows{windows};
  std::map<std::string, json> answers;
  for (const char* op : {"app_data_dir", "app_local_data_dir", "data_dir", "local_data_dir"}) {
    table_.at(std::string("shell:path.") +
              op)(shell::ServiceCall{on_windows, "main", json::object(), shell::ReplyChannel([&answers, op](Outcome o) {
                                       answers[op] = o ? *o : json("refused: " + o.error().get<std::string>());
                                     })});
  }
  EXPECT_EQ(answers["app_data_dir"], native("C:/Users/ann/AppData/Roaming/com.example.lessons"));
  EXPECT_EQ(answers["app_local_data_dir"], native("C:/Users/ann/AppData/Local/com.example.lessons"));
  EXPECT_EQ(answers["data_dir"], "C:/Users/ann/AppData/Roaming");
  EXPECT_EQ(answers["local_data_dir"], "C:/Users/ann/AppData/Local");
}

TEST_F(ServicesTest, OperatingSystemFactsComeFromTheSystem) {
  EXPECT_EQ(value("shell:os.platform"), "windows");
  EXPECT_EQ(value("shell:os.family"), "windows");
  EXPECT_EQ(value("shell:os.type"), "Windows_NT");
  EXPECT_EQ(value("shell:os.version"), "10.0.19045");
  EXPECT_EQ(value("shell:os.arch"), "x86_64");
  EXPECT_EQ(value("shell:os.locale"), "en-US");
}

TEST_F(ServicesTest, ScopesAreAskedForEveryPathBeforeAnythingIsDone) {
  host_.allowed.file_system = {rooted("srv/lessons")};  // without the trailing separator
  host_.allowed.http = {"https://catalogue.example:8443"};
  EXPECT_EQ(refusal("shell:fs.read_text", {{"path", rooted("srv/lessons/one.txt")}}),
            "`read_text` cannot be done: the shell touches no file");
  EXPECT_EQ(refusal("shell:fs.read_text", {{"path", rooted("srv/lessons/../secret")}}),
            "path `" + rooted("srv/lessons/../secret") + "` is not allowed by the file-system scope");
  // Both paths of a copy are checked, the second too.
  EXPECT_EQ(refusal("shell:fs.copy_file", {{"from", rooted("srv/lessons/a")}, {"to", rooted("tmp/a")}}),
            "path `" + rooted("tmp/a") + "` is not allowed by the file-system scope");
  EXPECT_EQ(refusal("shell:fs.rename", {{"from", rooted("srv/lessons/a")}}), "argument `to` must be a string");
  EXPECT_EQ(refusal("shell:http.request", {{"url", "https://catalogue.example:8443/x"}}),
            "address `https://catalogue.example:8443/x` cannot be reached: the shell sends no HTTP requests");
  EXPECT_EQ(refusal("shell:http.request", {{"url", "https://catalogue.example/x"}}),
            "address `https://catalogue.example/x` is not allowed by the HTTP scope");
  EXPECT_EQ(refusal("shell:shell.execute", {{"program", "sh"}}), "program `sh` is not allowed by the shell scope");
  EXPECT_EQ(refusal("shell:shell.open", {{"path", "https://example.com"}}),
            "value `https://example.com` is not allowed by the shell-open rule");
}

TEST_F(ServicesTest, WindowOptionsReachTheApplication) {
  EXPECT_EQ(value("shell:window.open", {{"label", "player"},
                                        {"url", "player.html"},
                                        {"title", "播放"},
                                        {"width", 640},
                                        {"center", true},
                                        {"resizable", false}}),
            nullptr);
  ASSERT_EQ(host_.opened.size(), 1u);
  const shell::WindowOptions& o = host_.opened.front();
  EXPECT_EQ(o.label, "player");
  EXPECT_EQ(o.url, "player.html");
  EXPECT_EQ(o.title, "播放");
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.height, 600);  // the default stays
  EXPECT_TRUE(o.center);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(refusal("shell:window.open", {{"label", "x"}, {"width", "wide"}}).empty());
  EXPECT_EQ(host_.opened.size(), 1u);  // a refused window is not opened
  EXPECT_EQ(value("shell:window.labels"), json({"main", "second", "third"}));
}

TEST_F(ServicesTest, WindowStateAndChangesGoToTheAddressedWindow) {
  host_.at("second").now.scale = 1.25;
  host_.at("second").now.maximized = true;
  host_.at("main").now.width = 800;
  host_.at("main").now.height = 600;
  EXPECT_EQ(value("shell:window.scale_factor", {{"label", "second"}}), 1.25);
  EXPECT_EQ(value("shell:window.scale_factor"), 1);
  EXPECT_EQ(value("shell:window.inner_size"), json({{"width", 800}, {"height", 600}}));

  EXPECT_EQ(value("shell:window.toggle_maximize", {{"label", "second"}}), nullptr);
  ASSERT_EQ(host_.at("second").applied.size(), 1u);
  auto* maximized = std::get_if<shell::change::Maximized>(&host_.at("second").applied[0]);
  ASSERT_NE(maximized, nullptr);
  EXPECT_FALSE(maximized->on);  // it was maximized

  EXPECT_EQ(value("shell:window.set_min_size"), nullptr);  // no limit
  auto* limit = std::get_if<shell::change::MinSize>(&host_.at("main").applied.back());
  ASSERT_NE(limit, nullptr);
  EXPECT_FALSE(limit->width);
  EXPECT_EQ(refusal("shell:window.set_size", {{"width", 0}, {"height", 10}}), "a window's size is at least 1 by 1");
  EXPECT_EQ(refusal("shell:window.center", {{"label", "gone"}}), "no window labelled `gone` is open");
  EXPECT_EQ(host_.at("main").applied.size(), 1u);  // refused changes change nothing

  EXPECT_EQ(value("shell:app.hide"), nullptr);
  for (const auto& label : host_.window_labels()) {
    auto* visible = std::get_if<shell::change::Visible>(&host_.at(label).applied.back());
    ASSERT_NE(visible, nullptr) << label;
    EXPECT_FALSE(visible->on);
  }

  EXPECT_EQ(value("shell:window.close", {{"label", "third"}}), nullptr);
  EXPECT_EQ(host_.closed, std::vector<std::string>{"third"});
  EXPECT_EQ(value("shell:process.exit", {{"code", 3}}), nullptr);
  EXPECT_EQ(host_.exit_code, 3);
}

TEST_F(ServicesTest, EventsReachTheListenersTheirTargetsName) {
  // main listens for events from anywhere, second only for those from third, third for its own only.
  auto listen = [&](const std::string& label, json target) {
    auto answer = call(label, "shell:event.listen", {{"event", "lesson:done"}, {"target", target}});
    EXPECT_TRUE(answer && *answer);
    return answer && *answer ? (**answer).get<std::uint64_t>() : 0;
  };
  const auto main_id = listen("main", nullptr);
  const auto second_id = listen("second", "third");
  const auto third_id = listen("third", "third");
  auto received = [&](const std::string& label) {
    auto events = std::move(host_.at(label).events);
    host_.at(label).events.clear();
    return events;
  };

  ASSERT_TRUE(call("main", "shell:event.emit", {{"event", "lesson:done"}, {"payload", "1"}}));
  ASSERT_EQ(received("main").size(), 1u);
  EXPECT_TRUE(received("second").empty());
  EXPECT_TRUE(received("third").empty());

  ASSERT_TRUE(call("third", "shell:event.emit", {{"event", "lesson:done"}, {"payload", "2"}}));
  auto at_main = received("main");
  auto at_second = received("second");
  auto at_third = received("third");
  ASSERT_EQ(at_main.size(), 1u);
  ASSERT_EQ(at_second.size(), 1u);
  ASSERT_EQ(at_third.size(), 1u);
  EXPECT_EQ(at_main[0]["id"], main_id);
  EXPECT_EQ(at_second[0]["id"], second_id);
  EXPECT_EQ(at_third[0]["id"], third_id);
  EXPECT_EQ(at_second[0]["payload"], "2");
  EXPECT_EQ(at_second[0]["windowLabel"], "third");

  // With `to`: that window's listeners alone.
  ASSERT_TRUE(call("third", "shell:event.emit", {{"event", "lesson:done"}, {"to", "second"}}));
  EXPECT_TRUE(received("main").empty());
  EXPECT_EQ(received("second").size(), 1u);
  EXPECT_TRUE(received("third").empty());

  EXPECT_EQ(refusal("shell:event.emit", {{"event", "lesson:done"}, {"to", "gone"}}),
            "no window labelled `gone` is open");
  EXPECT_EQ(refusal("shell:event.emit", {{"event", "lesson done"}}),
            "an event name holds only letters, digits, '-', '/', ':' and '_'");
  EXPECT_EQ(value("shell:event.unlisten", {{"id", main_id}}), nullptr);
  ASSERT_TRUE(call("third", "shell:event.emit", {{"event", "lesson:done"}}));
  EXPECT_TRUE(received("main").empty());
}

TEST_F(ServicesTest, ShortcutsReachTheDesktopByTheirKeyNames) {
  using shell::Shortcut;
  struct Case {
    const char* written;
    unsigned modifiers;
    const char* key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+k", Shortcut::control | Shortcut::shift, "K"},
      {"Alt+Esc", Shortcut::alt, "Escape"},
      {"super+up", Shortcut::super, "ArrowUp"},
      {"Control+f05", Shortcut::control, "F5"},
      {"Shift+space", Shortcut::shift, "Space"},
      {"Ctrl+7", Shortcut::control, "7"},
      {"Ctrl+Return", Shortcut::control, "Enter"},
      {"Alt+PAGEDOWN", Shortcut::alt, "PageDown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value("shell:shortcut.register", {{"shortcut", c.written}}), nullptr) << c.written;
    ASSERT_FALSE(host_.desktop().grabbed.empty());
    EXPECT_EQ(host_.desktop().grabbed.back(), (Shortcut{c.modifiers, c.key})) << c.written;
  }
  EXPECT_EQ(refusal("shell:shortcut.register", {{"shortcut", "Ctrl+Enter"}}),
            "shortcut `Ctrl+Enter` is already registered");
  EXPECT_EQ(refusal("shell:shortcut.register", {{"shortcut", "Ctrl+F25"}}), "`F25` is not a key a shortcut can use");
  EXPECT_EQ(refusal("shell:shortcut.register", {{"shortcut", "Ctrl+F0"}}), "`F0` is not a key a shortcut can use");
  EXPECT_EQ(host_.desktop().grabbed.size(), std::size(cases));
}

// Past these bounds a request stalled the program or broke the windowing system; each is refused in the
// services' words, changes nothing, and one at the bound still goes through.
TEST_F(ServicesTest, WhatAPageAsksForStaysWithinTheLimits) {
  const std::string title(4096, 't'), too_long_title(4097, 't');
  struct Refused {
    const char* service;
    json args;
    const char* said;
  };
  const Refused refused[] = {
      {"shell:window.set_title", {{"title", too_long_title}}, "argument `title` must be at most 4096 bytes long"},
      {"shell:window.open",
       {{"label", "long"}, {"title", too_long_title}},
       "window option `title` must be at most 4096 bytes long"},
      {"shell:window.open", {{"label", "wide"}, {"width", 1e300}}, "window option `width` must be from 1 to 32767"},
      {"shell:window.open",
       {{"label", "tall"}, {"height", 2147483647}},
       "window option `height` must be from 1 to 32767"},
      {"shell:window.open",
       {{"label", "far"}, {"x", 40000}, {"y", 0}},
       "window option `x` must be from -32768 to 32767"},
      {"shell:window.open",
       {{"label", "up"}, {"x", 0}, {"y", -32769}},
       "window option `y` must be from -32768 to 32767"},
      {"shell:window.open", {{"label", "min"}, {"minWidth", 32768}}, "window option `minWidth` must be at most 32767"},
      {"shell:window.open", {{"label", "max"}, {"maxHeight", 1e12}}, "window option `maxHeight` must be at most 32767"},
      {"shell:window.set_size", {{"width", 2147483647}, {"height", 10}}, "argument `width` must be from 1 to 32767"},
      {"shell:window.set_size", {{"width", 10}, {"height", 32768}}, "argument `height` must be from 1 to 32767"},
      {"shell:window.set_position", {{"x", 32768}, {"y", 0}}, "argument `x` must be from -32768 to 32767"},
      {"shell:window.set_position", {{"x", 0}, {"y", -2147483647}}, "argument `y` must be from -32768 to 32767"},
      {"shell:window.set_min_size", {{"width", 40000}, {"height", 10}}, "argument `width` must be at most 32767"},
      {"shell:window.set_max_size", {{"width", 10}, {"height", 40000}}, "argument `height` must be at most 32767"},
      {"shell:dialog.message",
       {{"message", std::string(16385, 'm')}},
       "argument `message` must be at most 16384 bytes long"},
      {"shell:dialog.ask",
       {{"message", std::string(1 << 23, 'm')}},
       "argument `message` must be at most 16384 bytes long"},
      {"shell:dialog.confirm",
       {{"message", "m"}, {"title", too_long_title}},
       "argument `title` must be at most 4096 bytes long"},
      {"shell:dialog.open", {{"title", too_long_title}}, "argument `title` must be at most 4096 bytes long"},
      {"shell:dialog.save", {{"title", too_long_title}}, "argument `title` must be at most 4096 bytes long"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.args.dump().substr(0, 80));
    EXPECT_EQ(refusal(r.service, r.args), r.said);
  }
  EXPECT_TRUE(host_.opened.empty());
  EXPECT_TRUE(host_.at("main").applied.empty());

  // At the bounds.
  EXPECT_EQ(value("shell:window.set_title", {{"title", title}}), nullptr);
  EXPECT_EQ(value("shell:window.set_size", {{"width", 32767}, {"height", 1}}), nullptr);
  EXPECT_EQ(value("shell:window.set_position", {{"x", -32768}, {"y", 32767}}), nullptr);
  EXPECT_EQ(value("shell:dialog.message", {{"message", std::string(16384, 'm')}, {"title", title}}), nullptr);
  EXPECT_EQ(
      value("shell:window.open", {{"label", "edge"}, {"title", title}, {"width", 32767}, {"x", -32768}, {"y", 0}}),
      nullptr);
  EXPECT_EQ(host_.at("main").applied.size(), 3u);
  ASSERT_EQ(host_.opened.size(), 1u);

  // 64 windows open at once, and no more; the main window counts.
  for (int i = static_cast<int>(host_.window_labels().size()); i < 63; ++i) host_.add_window(fmt::format("w{}", i));
  EXPECT_EQ(value("shell:window.open", {{"label", "sixty-fourth"}}), nullptr);
  host_.add_window("sixty-fourth");
  EXPECT_EQ(refusal("shell:window.open", {{"label", "sixty-fifth"}}), "no more than 64 windows may be open at once");
  EXPECT_EQ(host_.opened.size(), 2u);
}

}  // namespace
