// The real executable under the test program's X server: its one window, closing it, and a failed start.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status…) must come after the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include "shell/launch.hpp"
#include "tests/harness/processes.hpp"

namespace {

using namespace std::chrono_literals;

// What the program is given as its standard error: a file the test reads, or one it cannot write to.
enum class StandardError { file, closed, full, broken_pipe };

// A started copy of the program, with its standard error in a file (unless asked otherwise). Changes are
// "NAME=value" or "NAME" to remove the variable.
class Program {
 public:
  // `argv`: how the program is started, when not directly.
  explicit Program(const std::vector<std::string>& env_changes = {}, StandardError error = StandardError::file,
                   std::vector<std::string> argv = {LUMAVO_EXECUTABLE}) {
    stderr_path_ = testing::TempDir() + "lumavo-stderr-" + std::to_string(getpid()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this));
    shell::Launch what;
    what.argv = std::move(argv);
    what.output = shell::Stream::inherit();
    switch (error) {
      case StandardError::file: what.error = shell::Stream::file(stderr_path_); break;
      // As a launcher's `2>&-` leaves it: the shell closes the descriptor and becomes the program.
      case StandardError::closed: what.argv = {"/bin/sh", "-c", "exec \"$0\" 2>&-", LUMAVO_EXECUTABLE}; break;
      case StandardError::full: what.error = shell::Stream::file("/dev/full"); break;
      case StandardError::broken_pipe: what.error = shell::Stream::pipe(); break;
    }
    for (const std::string& change : env_changes) {
      const auto equals = change.find('=');
      if (equals == std::string::npos) {
        what.environment.emplace_back(change, std::nullopt);
      } else {
        what.environment.emplace_back(change.substr(0, equals), change.substr(equals + 1));
      }
    }
    if (auto started = shell::launch(what)) child_.emplace(std::move(*started));
    if (child_) child_->error().close();  // the reader of a pipe goes at once
  }
  ~Program() { std::remove(stderr_path_.c_str()); }
  bool started() const { return child_.has_value(); }
  pid_t pid() const { return static_cast<pid_t>(child_->native()); }

  // The exit status, once it has ended within the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto status = child_->poll()) return status;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::string standard_error() const {
    std::ifstream in(stderr_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::optional<shell::Child> child_;  // killed and reaped with the test, if still running
  std::string stderr_path_;
};

class Display {
 public:
  Display() : display_(XOpenDisplay(nullptr)) {
    // A window may go between listing and looking at it (a starting program makes and drops some): the
    // query then just fails. Any other error ends the test program, as Xlib's own handler would.
    XSetErrorHandler([](::Display*, XErrorEvent* error) -> int {
      if (error->error_code == BadWindow) return 0;
      std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
      std::abort();
    });
  }
  ~Display() {
    if (display_) XCloseDisplay(display_);
  }
  ::Display* get() const { return display_; }

  std::string title(Window w) const {
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display_, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      name.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return name;
  }

  // Mapped top-level windows that carry a title.
  std::vector<Window> titled_windows() const {
    std::vector<Window> found;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return found;
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
          !title(children[i]).empty()) {
        found.push_back(children[i]);
      }
    }
    if (children) XFree(children);
    return found;
  }

  std::vector<unsigned long> icon(Window w) const {
    Atom net_icon = XInternAtom(display_, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, w, net_icon, 0, 1 << 16, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      values.assign(longs, longs + count);
      XFree(data);
    }
    return values;
  }

  void request_close(Window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  ::Display* display_;
};

TEST(Executable, OpensOneWindowAndExitsZeroWhenItCloses) {
  Display x;
  ASSERT_TRUE(x.get());
  Program program;
  ASSERT_TRUE(program.started());

  std::vector<Window> windows;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (windows.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    windows = x.titled_windows();
  }
  ASSERT_EQ(windows.size(), 1u) << program.standard_error();
  std::this_thread::sleep_for(500ms);  // a second window would have appeared by now
  ASSERT_EQ(x.titled_windows().size(), 1u);
  Window window = windows.front();
  EXPECT_EQ(x.title(window), "Lumavo");

  // The desktop matches the window to the program's desktop entry by its class: the application identifier.
  XClassHint class_hint{};
  ASSERT_TRUE(XGetClassHint(x.get(), window, &class_hint));
  EXPECT_STREQ(class_hint.res_name, "com.corvanis.dev");
  EXPECT_STREQ(class_hint.res_class, "com.corvanis.dev");
  XFree(class_hint.res_name);
  XFree(class_hint.res_class);

  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(x.get(), window, &attributes));
  EXPECT_EQ(attributes.width, 800);
  EXPECT_EQ(attributes.height, 600);

  // The icon property: width, height, then ARGB pixels; the 16 x 16 image is among its sizes.
  auto icon = x.icon(window);
  ASSERT_GE(icon.size(), 2u + 16 * 16);
  bool has_16 = false;
  for (std::size_t i = 0; i + 1 < icon.size(); i += 2 + icon[i] * icon[i + 1]) {
    if (icon[i] == 16 && icon[i + 1] == 16) has_16 = true;
    if (icon[i] == 0 || icon[i + 1] == 0) break;
  }
  EXPECT_TRUE(has_16);

  // Resizable: no fixed size hints.
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(x.get(), window, &hints, &supplied) && (hints.flags & PMinSize) && (hints.flags & PMaxSize)) {
    EXPECT_FALSE(hints.min_width == hints.max_width && hints.min_height == hints.max_height);
  }

  x.request_close(window);
  auto status = program.wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running after its window was closed";
  EXPECT_EQ(*status, 0) << program.standard_error();
}

TEST(Executable, TwoStartsGiveTwoIndependentInstances) {
  Display x;
  ASSERT_TRUE(x.get());
  Program first, second;
  ASSERT_TRUE(first.started() && second.started());
  std::vector<Window> windows;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (windows.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    windows = x.titled_windows();
  }
  ASSERT_EQ(windows.size(), 2u);
  // Closing one instance's window ends that instance only.
  x.request_close(windows[0]);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(x.titled_windows().size(), 1u);
  auto a = first.wait(0ms), b = second.wait(0ms);
  EXPECT_NE(a.has_value(), b.has_value());
  x.request_close(x.titled_windows().front());
  EXPECT_EQ(first.wait(20s), 0);
  EXPECT_EQ(second.wait(20s), 0);
}

TEST(Executable, WithoutADisplayExits101WithOneSentence) {
  Program program({"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(program.started());
  auto status = program.wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(program.standard_error(),
            "An error occurred while running the lumavo-shell application: cannot open the display\n");
}

// A folder variable of the engine's that names a file. The engine's sandbox launcher cannot bind what it
// needs under it, and the program used to end with a signal. Where the engine has a default of its own the
// program runs on it, saying so; where it has none (or the default is no folder either) the start fails with
// status 101 and the sentence naming the variable.
TEST(Executable, AFolderVariableNamingAFileNeverEndsInASignal) {
  const std::string dir = testing::TempDir() + "lumavo-folders-" + std::to_string(getpid());
  const std::string file = dir + "/a-file";
  const std::string home = dir + "/home";  // whose .cache is a file
  ASSERT_EQ(std::system(("mkdir -p '" + home + "' && touch '" + file + "' '" + home + "/.cache'").c_str()), 0);
  struct Case {
    const char* variable;
    std::vector<std::string> changes;
    std::string said;  // the start-up failure's report; empty: the program runs and notes the variable
  };
  const std::string failed = "An error occurred while running the lumavo-shell application: ";
  const Case cases[] = {
      {"HOME", {"HOME=" + file}, failed + "HOME is `" + file + "`, which is not a folder\n"},
      {"XDG_DATA_HOME", {"XDG_DATA_HOME=" + file}, ""},
      {"XDG_CONFIG_HOME", {"XDG_CONFIG_HOME=" + file}, ""},
      {"XDG_CACHE_HOME", {"XDG_CACHE_HOME=" + file}, ""},
      {"XDG_RUNTIME_DIR", {"XDG_RUNTIME_DIR=" + file}, ""},
      {"XDG_CACHE_HOME",
       {"HOME=" + home, "XDG_CACHE_HOME"},
       failed + "XDG_CACHE_HOME is not set, and `" + home +
           "/.cache`, the folder used in its place, is not a folder\n"},
  };
  Display x;
  ASSERT_TRUE(x.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.front());
    Program program(c.changes);
    ASSERT_TRUE(program.started());
    if (!c.said.empty()) {
      const auto status = program.wait(20s);
      ASSERT_TRUE(status.has_value()) << "still running";
      EXPECT_EQ(*status, 101) << program.standard_error();
      EXPECT_EQ(program.standard_error(), c.said);
      continue;
    }
    std::vector<Window> windows;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (windows.empty() && std::chrono::steady_clock::now() < deadline && !program.wait(0ms)) {
      std::this_thread::sleep_for(50ms);
      windows = x.titled_windows();
    }
    ASSERT_EQ(windows.size(), 1u) << "exit status " << program.wait(0ms).value_or(-1) << ": "
                                  << program.standard_error();
    EXPECT_EQ(x.title(windows.front()), "Lumavo");
    EXPECT_NE(program.standard_error().find(std::string("Lumavo: ") + c.variable + " is `" + file +
                                            "`, which is not a folder; "),
              std::string::npos)
        << program.standard_error();
    x.request_close(windows.front());
    const auto status = program.wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running after its window was closed";
    EXPECT_EQ(*status, 0) << program.standard_error();
  }
  std::error_code ignored;  // a scratch folder left behind is no failure of the program
  std::filesystem::remove_all(dir, ignored);
}

constexpr StandardError kUnwritable[] = {StandardError::closed, StandardError::full, StandardError::broken_pipe};

const char* name_of(StandardError error) {
  switch (error) {
    case StandardError::file: return "a file";
    case StandardError::closed: return "closed";
    case StandardError::full: return "a full device";
    case StandardError::broken_pipe: return "a pipe whose reader has gone";
  }
  return "";
}

// Launchers and scripts hand programs such a standard error. The report cannot be read, but the status says it.
TEST(Executable, AFailedStartExits101WhateverStandardErrorIs) {
  for (StandardError error : kUnwritable) {
    SCOPED_TRACE(name_of(error));
    Program program({"DISPLAY", "WAYLAND_DISPLAY"}, error);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(20s), 101);
  }
}

// The line about a window's lost engine process is written while the program runs; written to a standard
// error that cannot take it, it used to end the program (status 134). The page comes back and the window
// closes as usual. With a file, the line is there: the case does reach the write.
TEST(Executable, ALineThatCannotBeWrittenNeverEndsTheProgram) {
  Display x;
  ASSERT_TRUE(x.get());
  constexpr StandardError kCases[] = {StandardError::file, StandardError::closed, StandardError::full,
                                      StandardError::broken_pipe};
  for (StandardError error : kCases) {
    SCOPED_TRACE(name_of(error));
    Program program({}, error);
    ASSERT_TRUE(program.started());
    std::vector<Window> windows;
    std::vector<pid_t> processes;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The main window's web process, and the one kept warm for the next window.
    while ((windows.empty() || processes.size() < 2) && std::chrono::steady_clock::now() < deadline &&
           !program.wait(0ms)) {
      std::this_thread::sleep_for(50ms);
      windows = x.titled_windows();
      processes = testing_support::descendants_named(program.pid(), "WebKitWebProces");
    }
    ASSERT_EQ(windows.size(), 1u) << "exit status " << program.wait(0ms).value_or(-1);
    ASSERT_GE(processes.size(), 2u);
    ASSERT_EQ(::kill(processes.front(), SIGKILL), 0);
    ASSERT_TRUE(testing_support::all_gone({processes.front()}));
    // The page is loaded again in a new process; the line has been written by then.
    pid_t again = 0;
    const auto reloaded = std::chrono::steady_clock::now() + 20s;
    while (!again && std::chrono::steady_clock::now() < reloaded && !program.wait(0ms)) {
      std::this_thread::sleep_for(50ms);
      for (pid_t pid : testing_support::descendants_named(program.pid(), "WebKitWebProces")) {
        if (std::find(processes.begin(), processes.end(), pid) == processes.end()) again = pid;
      }
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(program.wait(0ms).has_value()) << "ended with status " << *program.wait(0ms);
    EXPECT_NE(again, 0);
    if (error == StandardError::file) {
      EXPECT_NE(program.standard_error().find("lost the engine process showing its page"), std::string::npos)
          << program.standard_error();
    }
    ASSERT_EQ(x.titled_windows().size(), 1u);
    x.request_close(x.titled_windows().front());
    EXPECT_EQ(program.wait(20s), 0);
  }
}

// The sandbox helpers (bwrap) running with this HOME.
std::vector<pid_t> sandbox_helpers_with_home(const std::string& home) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string number = entry.path().filename().string();
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "bwrap" || !testing_support::running(std::stoi(number))) continue;
    std::ifstream in(entry.path() / "environ");
    std::string variable;
    while (std::getline(in, variable, '\0')) {
      if (variable == "HOME=" + home) found.push_back(std::stoi(number));
    }
  }
  return found;
}

// A full disk under HOME with XDG_RUNTIME_DIR unset: the engine's sandbox helper cannot write its information
// file, and no web process ever starts. The window used to stay blank for good, and each run left a helper
// behind (its parent init). Now the start fails as any failed start does, and nothing is left. Staged with a
// full tmpfs as HOME, mounted in a mount namespace of the program's own (needs the right to mount one).
TEST(Executable, AnEngineThatStartsNoProcessFailsTheStartAndLeavesNothing) {
  const std::string home = testing::TempDir() + "lumavo-full-home-" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + home + "'").c_str()), 0);
  if (std::system(("unshare -m sh -c 'mount -t tmpfs -o size=512k tmpfs \"$0\"' '" + home + "' 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of its own here";
  }
  Program program({"HOME=" + home, "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"},
                  StandardError::file,
                  {"unshare", "-m", "sh", "-c",
                   "mount -t tmpfs -o size=512k tmpfs \"$HOME\" && { dd if=/dev/zero of=\"$HOME/fill\" bs=4k "
                   "2>/dev/null; exec \"$0\"; }",
                   LUMAVO_EXECUTABLE});
  ASSERT_TRUE(program.started());
  const auto status = program.wait(90s);
  ASSERT_TRUE(status.has_value()) << "still running: " << program.standard_error();
  EXPECT_EQ(*status, 101) << program.standard_error();
  const std::string said = program.standard_error();
  EXPECT_TRUE(
      said.ends_with("An error occurred while running the lumavo-shell application: the engine could not "
                     "start a process to show the page of window `main` (nothing came of it within 20 s)\n"))
      << said;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sandbox_helpers_with_home(home), std::vector<pid_t>{}) << "sandbox helpers left behind";
  EXPECT_EQ(std::system(("rm -rf '" + home + "'").c_str()), 0);
}

}  // namespace
