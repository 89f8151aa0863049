// Starting another program. The program and its tests start every child through this, with one
// implementation per operating system, so that quoting, the search path, inherited handles and ending a
// program together with what it started are decided in one place: the system layer's launch.cpp (the
// contract: shell/backend.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/error.hpp"

namespace shell {

// Where one of the new program's standard streams goes.
struct Stream {
  enum class Kind { null, inherit, pipe, file };
  Kind kind = Kind::null;
  std::string path;  // for `file`: made or emptied, readable by this user only; output streams only

  static Stream null_device() { return {}; }
  static Stream inherit() { return {Kind::inherit, {}}; }
  static Stream pipe() { return {Kind::pipe, {}}; }
  static Stream file(std::string path) { return {Kind::file, std::move(path)}; }
};

struct Launch {
  // argv[0] names the program: a name without a folder is looked up in the folders of the search path only
  // (never the current folder). The arguments reach it exactly as given, with no shell in between.
  std::vector<std::string> argv;
  Stream input;
  Stream output;
  Stream error;
  bool error_joins_output = false;  // standard error goes wherever standard output goes
  // Variables changed for the program: set to the value, or removed when there is none.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::string folder;  // the program's working folder; empty: ours
  // The program and everything it starts end together when it is killed (a process group on POSIX, a job on
  // Windows, where they also end with us).
  bool own_group = false;
};

// Our end of a pipe to or from the program. Closed when dropped.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(std::intptr_t native) : native_(native) {}
  Pipe(Pipe&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { close(); }

  bool is_open() const { return native_ != kNone; }
  // The descriptor (POSIX) or handle (Windows), still owned here.
  std::intptr_t native() const { return native_; }
  void close();

  // Blocks until some bytes come; 0 at the end.
  std::expected<std::size_t, Error> read_some(std::span<char> buffer);
  // Everything up to the end.
  std::expected<std::string, Error> read_to_end();
  std::expected<void, Error> write_all(std::string_view bytes);

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t native_ = kNone;
};

// A started program. Dropping one that has neither been waited for nor let go kills it (with its group) and
// reaps it, so no test or error path leaves a program behind.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The process id (POSIX) or process handle (Windows).
  std::intptr_t native() const { return process_; }
  Pipe& input() { return input_; }
  Pipe& output() { return output_; }
  Pipe& error() { return error_; }

  // The exit status once the program has ended (128 + the signal number when a signal ended it on POSIX),
  // or nothing while it runs. Reaps it.
  std::optional<int> poll();
  // Blocks until the program has ended.
  std::expected<int, Error> wait();
  // Asks the program to end (SIGTERM on POSIX; Windows has no request, so it is ended as by kill()).
  void terminate();
  // Ends the program, with its group when it has one, at once. Does not reap it: wait() does.
  void kill();
  // Lets the program run on, unwatched.
  void release();

 private:
  friend std::expected<Child, Error> launch(const Launch& what);
  Child() = default;
  void reset();

  std::intptr_t process_ = -1;
  std::intptr_t job_ = -1;  // Windows: the job holding the program's group
  bool own_group_ = false;
  std::optional<int> status_;
  Pipe input_;
  Pipe output_;
  Pipe error_;
};

// Starts the program. The error says why it could not start: the system's reason (for example "No such file
// or directory" on POSIX when it is not on the search path), or an argument that cannot be passed on (one
// with a NUL in it; on Windows, text that is not UTF-8).
std::expected<Child, Error> launch(const Launch& what);

// Starts the program without arguments, with our standard streams, and lets it run on.
std::expected<void, Error> launch_detached(std::string program);

}  // namespace shell
