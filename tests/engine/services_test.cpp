// The shell's page services, called from a page through the real bridge in the real engine: what each
// group answers, and what the scopes refuse before anything is touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/glib/gptr.hpp"
#include "shell/launch.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Driver;
using testing_support::pump_for;
using testing_support::pump_until;
using testing_support::with_calls;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A home of the test's own, set before the first application starts (GLib reads the XDG variables once):
// per-user folders in a temp dir, a stand-in default handler for mailto: that records what it was asked
// to open, and no session bus.
class Home : public testing::Environment {
 public:
  static fs::path dir() { return fs::path(testing::TempDir()) / fmt::format("lumavo-services-{}", getpid()); }
  static fs::path opened() { return dir() / "opened.txt"; }

  void SetUp() override {
    fs::remove_all(dir());
    for (const char* sub : {"config", "data/applications", "cache", "runtime"}) fs::create_directories(dir() / sub);
    fs::permissions(dir() / "runtime", fs::perms::owner_all);
    fs::path handler = dir() / "mail-handler.sh";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened().string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(dir() / "data/applications/lumavo-test-mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stand-in mail\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n";
    std::ofstream(dir() / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/mailto=lumavo-test-mail.desktop\n";
    setenv("XDG_CONFIG_HOME", (dir() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir() / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir() / "runtime").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override { fs::remove_all(dir()); }
};
[[maybe_unused]] testing::Environment* const kHome = testing::AddGlobalTestEnvironment(new Home);

class Services : public testing::Test {
 protected:
  void SetUp() override {
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
  }

  // Calls `cmd` with `args` from the page of `label`; {"ok","value"}.
  json call(std::string_view label, std::string_view cmd, const json& args = json::object()) {
    auto answer = driver_->eval(
        label, with_calls(fmt::format("return await settle(call({}, {}));", json(cmd).dump(), args.dump())));
    EXPECT_TRUE(answer) << cmd << ": " << answer.error().message;
    return answer ? *answer : json();
  }
  json value(std::string_view cmd, const json& args = json::object()) {
    json answer = call("main", cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << " " << args.dump() << ": " << answer["value"];
    return answer["value"];
  }
  static json refused(std::string text) { return {{"ok", false}, {"value", std::move(text)}}; }

  void open_second() {
    ASSERT_EQ(
        call("main", "shell:window.open", {{"label", "second"}, {"title", "Second"}, {"width", 400}, {"height", 300}}),
        json({{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(driver_->wait_mounted("second"));
  }

  std::unique_ptr<Driver> driver_;
};

TEST_F(Services, ApplicationAndOperatingSystem) {
  EXPECT_EQ(value("shell:app.name"), "Lumavo");
  EXPECT_EQ(value("shell:app.version"), "0.0.0");
  EXPECT_TRUE(value("shell:app.shell_version").is_string());

  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(value("shell:os.platform"), "linux");
  EXPECT_EQ(value("shell:os.type"), u.sysname);
  EXPECT_EQ(value("shell:os.version"), u.release);
  EXPECT_EQ(value("shell:os.arch"), u.machine);
  EXPECT_EQ(value("shell:os.tempdir"), fs::temp_directory_path().string());
}

TEST_F(Services, ProgramFoldersAreNamedAndNotCreated) {
  const fs::path home = Home::dir();
  const std::pair<const char*, fs::path> cases[] = {
      {"app_config_dir", home / "config/com.corvanis.dev"},
      {"app_data_dir", home / "data/com.corvanis.dev"},
      {"app_local_data_dir", home / "data/com.corvanis.dev"},
      {"app_cache_dir", home / "cache/com.corvanis.dev"},
      {"app_log_dir", home / "config/com.corvanis.dev/logs"},
      {"config_dir", home / "config"},
      {"cache_dir", home / "cache"},
  };
  for (const auto& [op, expected] : cases) {
    SCOPED_TRACE(op);
    EXPECT_EQ(value(std::string("shell:path.") + op), expected.string());
  }
  for (const char* sub : {"config", "data", "cache"}) {
    EXPECT_FALSE(fs::exists(home / sub / "com.corvanis.dev")) << sub;
  }
}

TEST_F(Services, PathArithmetic) {
  struct Case {
    const char* op;
    json args;
    json expected;
  };
  const Case cases[] = {
      {"join", {{"paths", {"/a", "b/", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", {"a", "", "./b"}}}, "a/b"},
      {"join", {{"paths", json::array()}}, "."},
      {"normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d"},
      {"normalize", {{"path", "../x/.."}}, ".."},
      {"resolve", {{"paths", {"/srv", "lessons", "../videos", "intro.mp4"}}}, "/srv/videos/intro.mp4"},
      {"resolve", {{"paths", {"/srv", "/etc"}}}, "/etc"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"dirname", {{"path", "/"}}, "/"},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"extname", {{"path", "/a/b.tar.gz"}}, ".gz"},
      {"extname", {{"path", "/a/b"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/../b"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.op, c.args.dump()));
    EXPECT_EQ(value(std::string("shell:path.") + c.op, c.args), c.expected);
  }
  EXPECT_EQ(value("shell:path.resolve", {{"paths", {"x"}}}), (fs::current_path() / "x").string());
  EXPECT_EQ(call("main", "shell:path.join", {{"paths", "a/b"}}),
            refused("argument `paths` must be an array of strings"));
}

TEST_F(Services, FileSystemRefusesEveryPathAndTouchesNothing) {
  // Every path lies inside the test's own home, so that even a broken scope could harm nothing else;
  // relative ones resolve against a working folder there. A file and a folder exist, in the program's
  // own data folder and outside it.
  const fs::path data = Home::dir() / "data/com.corvanis.dev";
  const fs::path outside = Home::dir() / "outside";
  const fs::path cwd = Home::dir() / "cwd/inner";
  for (const auto& dir : {data, outside, cwd}) fs::create_directories(dir);
  const fs::path existing = data / "notes.txt";
  std::ofstream(existing) << "kept";
  std::ofstream(outside / "sentinel") << "kept";
  std::ofstream(cwd / ".." / "sentinel") << "kept";
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd);

  const std::string paths[] = {
      existing.string(),
      (data / "new.txt").string(),
      (outside / "sentinel").string(),
      outside.string(),
      (data / ".." / ".." / "outside" / "new").string(),
      "probe.txt",
      "..",
      "../sentinel",
      "",
  };
  const std::pair<const char*, json> operations[] = {
      {"read_file", json::object()},         {"read_text", json::object()},   {"write_file", {{"data", {104, 105}}}},
      {"write_text", {{"text", "written"}}}, {"read_dir", json::object()},    {"create_dir", {{"recursive", true}}},
      {"remove_dir", {{"recursive", true}}}, {"remove_file", json::object()}, {"exists", json::object()},
  };
  for (const auto& path : paths) {
    for (const auto& [op, extra] : operations) {
      SCOPED_TRACE(fmt::format("{} `{}`", op, path));
      json args = extra;
      args["path"] = path;
      EXPECT_EQ(call("main", std::string("shell:fs.") + op, args),
                refused(fmt::format("path `{}` is not allowed by the file-system scope", path)));
    }
    for (const char* op : {"copy_file", "rename"}) {
      SCOPED_TRACE(fmt::format("{} `{}`", op, path));
      // The first path refused answers: a source in scope would still meet a refused target.
      EXPECT_EQ(call("main", std::string("shell:fs.") + op, {{"from", existing.string()}, {"to", path}}),
                refused(fmt::format("path `{}` is not allowed by the file-system scope", existing.string())));
      EXPECT_EQ(call("main", std::string("shell:fs.") + op, {{"from", path}, {"to", (outside / "copy").string()}}),
                refused(fmt::format("path `{}` is not allowed by the file-system scope", path)));
    }
  }
  fs::current_path(old_cwd);
  EXPECT_EQ(read_file(existing), "kept");
  EXPECT_EQ(read_file(outside / "sentinel"), "kept");
  EXPECT_EQ(read_file(cwd / ".." / "sentinel"), "kept");
  EXPECT_FALSE(fs::exists(data / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_FALSE(fs::exists(outside / "copy"));
  EXPECT_FALSE(fs::exists(cwd / "probe.txt"));
  EXPECT_EQ(call("main", "shell:fs.read_text", json::object()), refused("argument `path` must be a string"));
  // The fixture's folders go again, so that a later run finds the program's folders not created.
  for (const auto& dir : {data, outside, cwd.parent_path()}) fs::remove_all(dir);
}

TEST_F(Services, HttpRefusesEveryAddressAndSendsNothing) {
  // A listener on loopback that no request may reach.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  json client = value("shell:http.create_client");
  ASSERT_TRUE(client.is_number_unsigned());
  const std::string urls[] = {
      fmt::format("http://127.0.0.1:{}/", port),
      fmt::format("https://localhost:{}/getAllLessons", port),
      "https://localhost:18443/getAllLessons",
      "lumavo://localhost/index.html",
      "not an address",
  };
  for (const auto& url : urls) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(fmt::format("{} {}", method, url));
      EXPECT_EQ(
          call("main", "shell:http.request", {{"client", client}, {"url", url}, {"method", method}, {"body", "x=1"}}),
          refused(fmt::format("address `{}` is not allowed by the HTTP scope", url)));
    }
  }
  EXPECT_EQ(value("shell:http.drop_client", {{"client", client}}), nullptr);
  EXPECT_EQ(call("main", "shell:http.drop_client", {{"client", client}}),
            refused(fmt::format("no HTTP client {}", client.get<int>())));

  pump_for(300ms);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a request reached the listener";
  close(listener);
}

TEST_F(Services, ShellRunsNoProgram) {
  const fs::path probe = Home::dir() / "ran";
  const std::string programs[] = {"touch", "/usr/bin/touch", "sh", "ffmpeg", ""};
  for (const auto& program : programs) {
    for (const char* op : {"execute", "spawn"}) {
      SCOPED_TRACE(fmt::format("{} `{}`", op, program));
      EXPECT_EQ(call("main", std::string("shell:shell.") + op, {{"program", program}, {"args", {probe.string()}}}),
                refused(fmt::format("program `{}` is not allowed by the shell scope", program)));
    }
  }
  pump_for(300ms);
  EXPECT_FALSE(fs::exists(probe));
  EXPECT_EQ(call("main", "shell:shell.kill", {{"pid", 1}}), refused("no program started by the shell has the id 1"));
}

TEST_F(Services, ShellOpensOnlyWhatTheOpenRuleAllows) {
  fs::remove(Home::opened());  // from an earlier repetition
  const std::string huge = "https://" + std::string(1 << 20, '!');
  const std::string refusals[] = {
      "/etc/passwd",
      "lessons/intro.mp4",
      "javascript:alert(1)",
      "file:///etc/passwd",
      "https://",
      "http://",
      "https://?x",
      "mailto:a",
      "mailto:",
      "tel:",
      "ftp://example.com/x",
      "",
      huge,
  };
  for (const auto& v : refusals) {
    SCOPED_TRACE(v.substr(0, 40));
    json answer = call("main", "shell:shell.open", {{"path", v}});
    EXPECT_EQ(answer["ok"], false);
    ASSERT_TRUE(answer["value"].is_string());
    const std::string text = answer["value"].get<std::string>();
    EXPECT_TRUE(text.starts_with("value `" + v.substr(0, 60))) << text.substr(0, 200);
    EXPECT_TRUE(text.ends_with("` is not allowed by the shell-open rule")) << text.substr(0, 200);
    EXPECT_LT(text.size(), 400u) << "the refusal repeats the whole value";
  }

  EXPECT_EQ(value("shell:shell.open", {{"path", "mailto:ab"}}), nullptr);
  ASSERT_TRUE(pump_until([] { return read_file(Home::opened()) == "mailto:ab\n"; }, 10s))
      << "the stand-in handler saw: " << read_file(Home::opened());
  pump_for(300ms);
  EXPECT_EQ(read_file(Home::opened()), "mailto:ab\n");  // and nothing that was refused
}

TEST_F(Services, LocalFileSchemeRefusesEveryPath) {
  const fs::path existing = Home::dir() / "visible.txt";
  std::ofstream(existing) << "secret";
  const std::pair<std::string, std::string> cases[] = {
      {"lumavo-file://localhost/etc/passwd", "/etc/passwd"},
      {"lumavo-file://localhost" + existing.string(), existing.string()},
      {"lumavo-file://localhost/%E8%AF%BE%E7%A8%8B%20list.txt", "/课程 list.txt"},
      {"lumavo-file://localhost/", "/"},
  };
  for (const auto& [url, path] : cases) {
    SCOPED_TRACE(url);
    auto answer = driver_->eval("main", fmt::format(R"JS(
      const response = await fetch({});
      return {{ status: response.status, text: await response.text() }};
    )JS",
                                                    json(url).dump()));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer,
              json({{"status", 403}, {"text", fmt::format("path `{}` is not allowed by the local-file scope", path)}}));
  }
}

TEST_F(Services, WindowsByLabel) {
  open_second();
  EXPECT_EQ(value("shell:window.labels"), json({"main", "second"}));
  EXPECT_EQ(value("shell:window.title", {{"label", "second"}}), "Second");
  EXPECT_EQ(value("shell:window.title"), "Lumavo");  // the caller's own by default
  EXPECT_EQ(call("main", "shell:window.title", {{"label", "nope"}}), refused("no window labelled `nope` is open"));
  EXPECT_EQ(call("main", "shell:window.open", {{"label", "second"}}),
            refused("a window labelled `second` already exists"));

  EXPECT_EQ(value("shell:window.set_title", {{"label", "second"}, {"title", "第二 window"}}), nullptr);
  EXPECT_EQ(value("shell:window.title", {{"label", "second"}}), "第二 window");
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(driver_->native_window("second"))), std::string("第二 window"));

  const auto becomes = [&](const char* query, const json& expected) {
    return pump_until(
        [&] {
          return call("main", std::string("shell:window.") + query, {{"label", "second"}})["value"] == expected;
        },
        10s);
  };
  EXPECT_EQ(value("shell:window.set_size", {{"label", "second"}, {"width", 520}, {"height", 410}}), nullptr);
  EXPECT_TRUE(becomes("inner_size", {{"width", 520}, {"height", 410}}));
  EXPECT_EQ(value("shell:window.set_position", {{"label", "second"}, {"x", 40}, {"y", 50}}), nullptr);
  EXPECT_TRUE(becomes("outer_position", {{"x", 40}, {"y", 50}}));
  EXPECT_EQ(value("shell:window.center", {{"label", "second"}}), nullptr);
  EXPECT_TRUE(becomes("outer_position", {{"x", (1280 - 520) / 2}, {"y", (1024 - 410) / 2}}));
  EXPECT_EQ(value("shell:window.hide", {{"label", "second"}}), nullptr);
  EXPECT_EQ(value("shell:window.is_visible", {{"label", "second"}}), false);
  EXPECT_EQ(value("shell:window.show", {{"label", "second"}}), nullptr);
  EXPECT_EQ(value("shell:window.is_visible", {{"label", "second"}}), true);
  EXPECT_EQ(value("shell:window.set_resizable", {{"label", "second"}, {"resizable", false}}), nullptr);
  EXPECT_EQ(value("shell:window.is_resizable", {{"label", "second"}}), false);
  EXPECT_EQ(call("main", "shell:window.set_size", {{"label", "second"}, {"width", "wide"}, {"height", 1}}),
            refused("argument `width` must be a number"));

  EXPECT_EQ(value("shell:window.close", {{"label", "second"}}), nullptr);
  ASSERT_TRUE(pump_until([&] { return !driver_->app().has_window("second"); }, 10s));
  EXPECT_EQ(value("shell:window.labels"), json({"main"}));
  open_second();  // the label is free again
}

TEST_F(Services, WindowsOpenOnlyTheProgramsOwnPages) {
  const std::string foreign[] = {
      "https://example.invalid/",    "http://127.0.0.1:1420/", "lumavo-file://localhost/etc/passwd",
      "lumavo-file:/etc/passwd",     "javascript:alert(1)",    "data:text/html,x",
      "lumavo://localhost.invalid/", "lumavo://localhost:1/",  "LUMAVO://localhost/",
  };
  for (const auto& url : foreign) {
    EXPECT_EQ(call("main", "shell:window.open", {{"label", "probe"}, {"url", url}}),
              refused(fmt::format("windows show only the program's own pages, not `{}`", url)));
  }
  EXPECT_EQ(value("shell:window.labels"), json({"main"}));

  // Our own pages, by absolute or relative address; they open at the origin as it is written.
  const std::pair<std::string, std::string> ours[] = {
      {"lumavo://localhost/about?x=1", "lumavo://localhost/about?x=1"},
      {"/about?y=2", "lumavo://localhost/about?y=2"},
      {"lumavo://LocalHost/about?z=3", "lumavo://localhost/about?z=3"},  // a host name in any case
  };
  for (const auto& [url, shown] : ours) {
    SCOPED_TRACE(url);
    ASSERT_EQ(value("shell:window.open", {{"label", "own"}, {"url", url}}), nullptr);
    ASSERT_TRUE(driver_->wait_mounted("own"));
    EXPECT_EQ(driver_->eval("own", "return location.href;").value_or(json()), shown);
    driver_->app().close_window("own");
    ASSERT_TRUE(pump_until([&] { return !driver_->app().has_window("own"); }, 10s));
  }
}

TEST_F(Services, SizeLimitsSetAtOpeningOutliveAChangeOfAnother) {
  ASSERT_EQ(value("shell:window.open",
                  {{"label", "limited"}, {"width", 450}, {"height", 350}, {"maxWidth", 500}, {"maxHeight", 400}}),
            nullptr);
  ASSERT_TRUE(driver_->wait_mounted("limited"));
  const auto becomes = [&](const json& size) {
    return pump_until(
        [&] {
          return call("main", "shell:window.inner_size", {{"label", "limited"}})["value"] == size;
        },
        10s);
  };
  EXPECT_EQ(value("shell:window.set_min_size", {{"label", "limited"}, {"width", 200}, {"height", 150}}), nullptr);
  EXPECT_EQ(value("shell:window.set_size", {{"label", "limited"}, {"width", 900}, {"height", 900}}), nullptr);
  EXPECT_TRUE(becomes({{"width", 500}, {"height", 400}})) << "the maximum set at opening was lost";
  EXPECT_EQ(value("shell:window.set_size", {{"label", "limited"}, {"width", 50}, {"height", 50}}), nullptr);
  EXPECT_TRUE(becomes({{"width", 200}, {"height", 150}}));
  EXPECT_EQ(value("shell:window.set_max_size", {{"label", "limited"}}), nullptr);  // no maximum now
  EXPECT_EQ(value("shell:window.set_size", {{"label", "limited"}, {"width", 700}, {"height", 600}}), nullptr);
  EXPECT_TRUE(becomes({{"width", 700}, {"height", 600}}));
}

TEST_F(Services, WindowOptionsAreAppliedOrRefused) {
  const std::pair<json, std::string> refusals[] = {
      {{{"contentProtected", true}},
       "window option `contentProtected` cannot be honoured: X11 cannot keep a window's content from being captured"},
      {{{"theme", "dark"}},
       "window option `theme` cannot be honoured: each window follows the desktop's light or dark setting"},
      {{{"theme", "light"}},
       "window option `theme` cannot be honoured: each window follows the desktop's light or dark setting"},
      {{{"theme", "blue"}}, R"(window option `theme` is "light", "dark" or null)"},
  };
  for (const auto& [keys, text] : refusals) {
    json options = keys;
    options["label"] = "refused";
    EXPECT_EQ(call("main", "shell:window.open", options), refused(text)) << keys.dump();
  }
  EXPECT_EQ(value("shell:window.labels"), json({"main"}));

  // What X11 can do: the window manager's functions, and the web view as a place to drop files.
  ASSERT_EQ(value("shell:window.open", {{"label", "plain"},
                                        {"maximizable", false},
                                        {"minimizable", false},
                                        {"fileDropEnabled", false},
                                        {"theme", nullptr},
                                        {"contentProtected", false}}),
            nullptr);
  ASSERT_TRUE(driver_->wait_mounted("plain"));
  const auto functions = [&](const char* label) -> long {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(driver_->native_window(label)));
    GdkAtom type = nullptr;
    gint format = 0, length = 0;
    guchar* raw_data = nullptr;
    if (!gdk_property_get(window, gdk_atom_intern_static_string("_MOTIF_WM_HINTS"), GDK_NONE, 0, 5, FALSE, &type,
                          &format, &length, &raw_data)) {
      return -1;  // no hints: every function
    }
    const shell::glib::GMem<guchar> data(raw_data);
    // flags, functions, decorations, input mode, status; read as the C longs X hands out.
    long hints[5] = {};
    std::memcpy(hints, data.get(), std::min<std::size_t>(sizeof hints, static_cast<std::size_t>(length)));
    return (hints[0] & 1) ? hints[1] : -1;
  };
  // GDK_FUNC_ALL with the functions taken away: maximize and minimize, not close.
  EXPECT_EQ(functions("plain"), GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE | GDK_FUNC_MINIMIZE);
  EXPECT_EQ(functions("main"), -1);
  const auto drop_targets = [&](const char* label) {
    return gtk_drag_dest_get_target_list(gtk_bin_get_child(GTK_BIN(driver_->native_window(label))));
  };
  EXPECT_EQ(drop_targets("plain"), nullptr);
  EXPECT_NE(drop_targets("main"), nullptr);
}

TEST_F(Services, PageEventsFollowTheHostTargetingRules) {
  open_second();
  for (const char* label : {"main", "second"}) ASSERT_TRUE(driver_->eval(label, testing_support::kRecordEventsJs));
  // main: "ping" from anywhere, from second, from main; second: "ping" from anywhere.
  const json any = value("shell:event.listen", {{"event", "ping"}, {"target", nullptr}});
  const json from_second = value("shell:event.listen", {{"event", "ping"}, {"target", "second"}});
  const json from_main = value("shell:event.listen", {{"event", "ping"}, {"target", "main"}});
  const json in_second = call("second", "shell:event.listen", {{"event", "ping"}, {"target", nullptr}})["value"];

  const auto received = [&](const char* label) {
    json ids = json::array();
    auto records = driver_->eval(label, "const e = window.__events; window.__events = []; return e;");
    EXPECT_TRUE(records) << records.error().message;
    for (const auto& record : records.value_or(json::array())) {
      ids.push_back({record["id"], record["windowLabel"], record["payload"]});
    }
    return ids;
  };
  const auto settle = [&] { pump_for(300ms); };

  // From the page of second, to all: as the host emitting from second.
  EXPECT_EQ(call("second", "shell:event.emit", {{"event", "ping"}, {"payload", "page"}}),
            json({{"ok", true}, {"value", nullptr}}));
  settle();
  EXPECT_EQ(received("main"), json({{any, "second", "page"}, {from_second, "second", "page"}}));
  EXPECT_EQ(received("second"), json({{in_second, "second", "page"}}));
  ASSERT_TRUE(driver_->app().emit("second", "ping", "host"));
  settle();
  EXPECT_EQ(received("main"), json({{any, "second", "host"}, {from_second, "second", "host"}}));
  EXPECT_EQ(received("second"), json({{in_second, "second", "host"}}));

  // From main to one label: only that window's listeners, by the same rules.
  EXPECT_EQ(value("shell:event.emit", {{"event", "ping"}, {"payload", "to second"}, {"to", "second"}}), nullptr);
  settle();
  EXPECT_EQ(received("main"), json::array());
  EXPECT_EQ(received("second"), json({{in_second, "main", "to second"}}));
  EXPECT_EQ(value("shell:event.emit", {{"event", "ping"}, {"payload", "to main"}, {"to", "main"}}), nullptr);
  settle();
  EXPECT_EQ(received("main"), json({{any, "main", "to main"}, {from_main, "main", "to main"}}));
  EXPECT_EQ(received("second"), json::array());

  const std::pair<json, std::string> bad[] = {
      {{{"event", "no spaces"}}, "an event name holds only letters, digits, '-', '/', ':' and '_'"},
      {{{"event", "ping"}, {"payload", 5}}, "an event payload is text"},
      {{{"event", "ping"}, {"to", "nope"}}, "no window labelled `nope` is open"},
  };
  for (const auto& [args, text] : bad) EXPECT_EQ(call("main", "shell:event.emit", args), refused(text)) << args.dump();
}

TEST_F(Services, ClipboardTextCrossesWindows) {
  open_second();
  const std::string text = "剪贴板 text ✓\nline two";
  EXPECT_EQ(value("shell:clipboard.write_text", {{"text", text}}), nullptr);
  EXPECT_EQ(call("second", "shell:clipboard.read_text"), json({{"ok", true}, {"value", text}}));
}

TEST_F(Services, GlobalShortcutFiresOnAKeyPress) {
  ASSERT_TRUE(driver_->eval("main", testing_support::kRecordEventsJs));
  value("shell:event.listen", {{"event", "shell:shortcut"}, {"target", "main"}});
  EXPECT_EQ(value("shell:shortcut.register", {{"shortcut", "CommandOrControl+Shift+K"}}), nullptr);
  EXPECT_EQ(value("shell:shortcut.is_registered", {{"shortcut", "ctrl+shift+k"}}), true);
  EXPECT_EQ(call("main", "shell:shortcut.register", {{"shortcut", "Control+Shift+K"}}),
            refused("shortcut `Control+Shift+K` is already registered"));

  const auto press = [](const char* keys) {
    shell::Launch xdotool;
    xdotool.argv = {"xdotool", "key", keys};
    auto pressed = shell::launch(xdotool);
    ASSERT_TRUE(pressed.has_value()) << pressed.error().message;
    ASSERT_EQ(pressed->wait(), 0);
  };
  press("ctrl+shift+k");
  ASSERT_TRUE(driver_->wait_for("main", "window.__events.length === 1", 10s));
  auto events = driver_->eval("main", "return window.__events;").value();
  EXPECT_EQ(events[0]["event"], "shell:shortcut");
  EXPECT_EQ(events[0]["payload"], "CommandOrControl+Shift+K");

  press("ctrl+k");  // not the registered combination
  EXPECT_EQ(value("shell:shortcut.unregister", {{"shortcut", "Ctrl+Shift+K"}}), nullptr);
  EXPECT_EQ(value("shell:shortcut.is_registered", {{"shortcut", "Ctrl+Shift+K"}}), false);
  press("ctrl+shift+k");
  pump_for(300ms);
  EXPECT_EQ(driver_->eval("main", "return window.__events.length;").value(), 1);

  EXPECT_EQ(call("main", "shell:shortcut.register", {{"shortcut", "Hyper+K"}}),
            refused("`Hyper` in shortcut `Hyper+K` is not a modifier"));
  EXPECT_EQ(call("main", "shell:shortcut.register", {{"shortcut", "Ctrl+Shift+Kay"}}),
            refused("`Kay` is not a key a shortcut can use"));
}

// A message box of the page's window, found among the process's toplevels by its text.
GtkDialog* message_box(const std::string& text) {
  GtkDialog* found = nullptr;
  const shell::glib::GListPtr toplevels(gtk_window_list_toplevels());
  for (GList* w = toplevels.get(); w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* raw_shown = nullptr;
    g_object_get(w->data, "text", &raw_shown, nullptr);
    const shell::glib::GChars shown(raw_shown);
    if (shown && text == shown.get()) found = GTK_DIALOG(w->data);
  }
  return found;
}

TEST_F(Services, MessageBoxesAnswerWhenClosed) {
  struct Case {
    const char* op;
    std::function<void(GtkDialog*)> close;
    json answer;
  };
  const Case cases[] = {
      {"message", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); }, nullptr},
      {"ask", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_YES); }, true},
      {"ask", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_NO); }, false},
      {"confirm", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); }, true},
      {"confirm", [](GtkDialog* d) { gtk_window_close(GTK_WINDOW(d)); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string text = fmt::format("Question {} for {}?", ++n, c.op);
    SCOPED_TRACE(text);
    ASSERT_TRUE(driver_->eval(
        "main", with_calls(fmt::format(
                    "window.__answer = undefined; settle(call({}, {{ message: {}, title: 'Lumavo', kind: 'warning' }}))"
                    ".then((a) => {{ window.__answer = a; }});",
                    json("shell:dialog." + std::string(c.op)).dump(), json(text).dump()))));
    GtkDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = message_box(text)) != nullptr; }, 10s));
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), std::string("Lumavo"));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(driver_->native_window("main")));
    pump_for(200ms);
    EXPECT_EQ(driver_->eval("main", "return window.__answer === undefined;").value(), true) << "answered while open";
    c.close(dialog);
    ASSERT_TRUE(driver_->wait_for("main", "window.__answer !== undefined", 10s));
    EXPECT_EQ(driver_->eval("main", "return window.__answer;").value(), json({{"ok", true}, {"value", c.answer}}));
    EXPECT_EQ(message_box(text), nullptr);
  }
  EXPECT_EQ(call("main", "shell:dialog.message", {{"message", "x"}, {"kind", "loud"}}),
            refused("argument `kind` must be \"info\", \"warning\" or \"error\""));
}

TEST_F(Services, NotificationsWithoutADesktopSession) {
  EXPECT_EQ(value("shell:notification.is_permission_granted"), true);
  EXPECT_EQ(value("shell:notification.request_permission"), "granted");
  json shown = call("main", "shell:notification.show", {{"title", "Lesson ready"}, {"body", "intro.mp4"}});
  EXPECT_EQ(shown["ok"], false);
  EXPECT_TRUE(shown["value"].get<std::string>().starts_with("notifications need a desktop session")) << shown["value"];
}

TEST_F(Services, ExitEndsTheRunWithTheCode) {
  const std::pair<json, std::string> bad[] = {
      {-1, "an exit code is a number from 0 to 255"},
      {256, "an exit code is a number from 0 to 255"},
      {1.5, "argument `code` must be a whole number"},
      {"7", "argument `code` must be a number"},
  };
  for (const auto& [code, text] : bad) EXPECT_EQ(call("main", "shell:process.exit", {{"code", code}}), refused(text));

  ASSERT_TRUE(driver_->eval("main", with_calls("setTimeout(() => call('shell:process.exit', { code: 7 }), 100);")));
  // Should the exit never come, closing the windows ends the run with 0 instead of hanging the test.
  shell::Application& app = driver_->app();
  guint guard = g_timeout_add_seconds(
      20,
      [](gpointer a) -> gboolean {
        auto& stuck = *static_cast<shell::Application*>(a);
        for (const auto& label : stuck.window_labels()) stuck.close_window(label);
        return G_SOURCE_REMOVE;
      },
      &app);
  EXPECT_EQ(app.run(), 7);
  g_source_remove(guard);
  EXPECT_TRUE(app.has_window("main"));  // ended by the page, not by closing windows
}

// What the windowing system refuses, or a box whose text takes GTK minutes to lay out, ended or froze the
// program (a 17 MB title: X's BadLength, exit 1; 8 MB in a box: ~47 s of a frozen UI thread). Refused now,
// and the windows go on as before.
TEST_F(Services, RequestsPastTheLimitsAreRefusedAndTheWindowsGoOn) {
  const auto call_with = [&](std::string_view cmd, std::string_view args_js) {
    auto answer =
        driver_->eval("main", with_calls(fmt::format("return await settle(call({}, {}));", json(cmd).dump(), args_js)));
    EXPECT_TRUE(answer) << cmd << ": " << answer.error().message;
    return answer ? *answer : json();
  };
  const std::string huge = "'x'.repeat(17 * 1024 * 1024)";
  EXPECT_EQ(call_with("shell:window.set_title", fmt::format("{{title: {}}}", huge)),
            refused("argument `title` must be at most 4096 bytes long"));
  EXPECT_EQ(call_with("shell:window.open", fmt::format("{{label: 'long', title: {}}}", huge)),
            refused("window option `title` must be at most 4096 bytes long"));
  EXPECT_EQ(call_with("shell:dialog.message", "{message: 'm'.repeat(8 * 1024 * 1024)}"),
            refused("argument `message` must be at most 16384 bytes long"));
  EXPECT_EQ(call("main", "shell:window.open", {{"label", "wide"}, {"width", 1e300}}),
            refused("window option `width` must be from 1 to 32767"));
  EXPECT_EQ(call("main", "shell:window.set_size", {{"width", 2147483647}, {"height", 600}}),
            refused("argument `width` must be from 1 to 32767"));
  EXPECT_EQ(value("shell:window.labels"), json({"main"}));

  // The longest title there may be reaches X, and the window takes changes as before.
  const std::string longest(4096, 't');
  EXPECT_EQ(value("shell:window.set_title", {{"title", longest}}), nullptr);
  gdk_display_sync(gdk_display_get_default());
  pump_for(200ms);
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(driver_->native_window("main"))), longest);
  EXPECT_EQ(value("shell:window.set_title", {{"title", "Lumavo"}}), nullptr);
  EXPECT_EQ(value("shell:window.title"), "Lumavo");
}

}  // namespace
