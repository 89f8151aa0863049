// The backend contract: everything one platform's backend supplies to the portable shell, in one list. The
// types are defined in the headers included here; a backend implements each item below in the file of its
// folder named after the part (docs/backends.md), and the build links exactly one backend (LUMAVO_BACKEND).
//
// Platform (shell/platform.hpp), in <backend>/platform.cpp:
//   make_platform(delegate, settings)  the backend of this build, started: the engine, its context, the loop
//   Platform::create_window            opens a window showing a page; the delegate hears of it by its label
//   Platform::run / quit               the event loop, until quit()
//   Platform::post                     runs work on the UI thread from the loop; callable from any thread
//   PlatformDelegate                   what the backend asks of the core (serving, messages, loss, policy)
// Window (shell/platform.hpp), in <backend>/window.cpp, bridge.cpp, navigation.cpp, recovery.cpp:
//   PlatformWindow::deliver_event      hands an event record to the page's bridge
//   PlatformWindow::deliver_answer     hands the page the answer to a call it made together with others
//   PlatformWindow::evaluate           runs a script body in the page, answering with its JSON result
//   PlatformWindow::state / apply      the window's state, and one change to it
//   PlatformWindow::close / native     closes it (later, from the loop); the toolkit's own window
// Desktop (shell/desktop.hpp), in <backend>/desktop.cpp:
//   make_desktop()                     the user's language, clipboard, default handlers, dialogs,
//                                      notifications and system-wide shortcuts, once the platform is up
// System (shell/system.hpp), in <system layer>/system.cpp:
//   this_system()                      the system's facts, path separators, the user's folders, relaunching
// Launch (shell/launch.hpp), in <system layer>/launch.cpp:
//   launch(what) / launch_detached     starting another program; Pipe and Child, its streams and its end
// Environment, in <backend>/environment.cpp:
//   prepare_environment()              below
#pragma once

#include <expected>

#include "shell/desktop.hpp"
#include "shell/error.hpp"
#include "shell/launch.hpp"
#include "shell/platform.hpp"
#include "shell/system.hpp"

namespace shell {

// Fits the process's environment to this platform's engine, or says why it cannot start; the first thing
// the entry point does, before any code reads the environment's folders (the engine's library keeps
// what it read first).
std::expected<void, Error> prepare_environment();

}  // namespace shell

// What every backend's window class declares: opening it, then PlatformWindow's functions. Written once here
// so that the backends' classes cannot drift apart; each backend defines them in its window's files.
#define LUMAVO_BACKEND_WINDOW_FUNCTIONS                                                                     \
  std::expected<void, Error> open(const WindowOptions& options, const std::string& url);                    \
  void deliver_event(const std::string& record) override;                                                   \
  void deliver_answer(const std::string& envelope) override;                                                \
  void evaluate(std::string body, std::function<void(std::expected<nlohmann::json, Error>)> done) override; \
  WindowState state() const override;                                                                       \
  void apply(const WindowChange& change) override;                                                          \
  void close() override;                                                                                    \
  void* native() override

// What every backend's platform class declares: starting it, then Platform's functions, in its platform.cpp.
#define LUMAVO_BACKEND_PLATFORM_FUNCTIONS                                                               \
  std::expected<void, Error> init();                                                                    \
  std::expected<std::unique_ptr<PlatformWindow>, Error> create_window(const WindowOptions& options,     \
                                                                      const std::string& url) override; \
  void run() override;                                                                                  \
  void quit() override;                                                                                 \
  void post(std::function<void()> work) override
