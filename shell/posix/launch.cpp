// Starting programs on POSIX systems: posix_spawnp, which glibc runs without copying our address space and
// which reports a program that cannot be run here rather than in the child's status.
#include "shell/launch.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace shell {
namespace {

Error system_error(int code) {
  std::array<char, 256> buffer{};
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  return Error{::strerror_r(code, buffer.data(), buffer.size())};
}

// Both ends close on exec, so programs started meanwhile by other threads do not keep them open. Ends are kept
// above the standard descriptors so the child's dup2 of one onto 0, 1 or 2 cannot overwrite another.
std::expected<std::pair<Pipe, Pipe>, int> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  std::array<Pipe, 2> ends{Pipe(fds[0]), Pipe(fds[1])};
  for (Pipe& end : ends) {
    if (end.native() > STDERR_FILENO) continue;
    const int moved = ::fcntl(static_cast<int>(end.native()), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(errno);
    end = Pipe(moved);
  }
  return std::pair{std::move(ends[0]), std::move(ends[1])};
}

class FileActions {
 public:
  FileActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  int error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { error_ = ::posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  int error() const { return error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

// The first non-zero error code, or 0. Takes a braced list so the calls run in the order written.
int first_error(std::initializer_list<int> codes) {
  const auto* failed = std::find_if(codes.begin(), codes.end(), [](int code) { return code != 0; });
  return failed == codes.end() ? 0 : *failed;
}

// Ours, changed as asked. Strings are kept here; the pointers handed to the child point into them.
std::vector<std::string> environment_for(const Launch& what) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
  for (const auto& [name, value] : what.environment) {
    std::erase_if(variables, [&name](const std::string& v) {
      return v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=';
    });
    if (value) variables.push_back(name + "=" + *value);
  }
  return variables;
}

// Connects one of the child's standard descriptors as asked. A pipe's other end, ours, is put in `ours`.
int connect(FileActions& actions, int target, const Stream& stream, std::vector<Pipe>& keep, Pipe& ours) {
  switch (stream.kind) {
    case Stream::Kind::inherit: return 0;
    case Stream::Kind::null:
      return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stream::Kind::file:
      if (target == STDIN_FILENO) return EINVAL;
      return ::posix_spawn_file_actions_addopen(actions.get(), target, stream.path.c_str(),
                                                O_WRONLY | O_CREAT | O_TRUNC, 0600);
    case Stream::Kind::pipe: {
      auto ends = make_pipe();
      if (!ends) return ends.error();
      const bool reading = target != STDIN_FILENO;  // we read what the child writes
      Pipe& theirs = reading ? ends->second : ends->first;
      const int error = ::posix_spawn_file_actions_adddup2(actions.get(), static_cast<int>(theirs.native()), target);
      ours = std::move(reading ? ends->first : ends->second);
      keep.push_back(std::move(theirs));
      return error;
    }
  }
  return EINVAL;
}

// As a shell reports it: the program's own status, or 128 + the signal that ended it.
int exit_status(int wait_status) {
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

}  // namespace

void Pipe::close() {
  if (native_ != kNone) ::close(static_cast<int>(std::exchange(native_, kNone)));
}

std::expected<std::size_t, Error> Pipe::read_some(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(native_), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
}

std::expected<void, Error> Pipe::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(system_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

void Child::reset() {
  if (process_ > 0 && !status_) {
    kill();
    (void)wait();
  }
  process_ = -1;
}

std::optional<int> Child::poll() {
  if (status_ || process_ <= 0) return status_;
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != static_cast<pid_t>(process_)) return std::nullopt;
  status_ = exit_status(status);
  return status_;
}

std::expected<int, Error> Child::wait() {
  if (status_) return *status_;
  if (process_ <= 0) return std::unexpected(system_error(ECHILD));
  int status = 0;
  while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
  status_ = exit_status(status);
  return *status_;
}

void Child::terminate() {
  if (process_ > 0 && !status_) ::kill(static_cast<pid_t>(process_), SIGTERM);
}

// Only while the program is unreaped: its number (and its group's) cannot have gone to another process yet.
void Child::kill() {
  if (process_ <= 0 || status_) return;
  const auto pid = static_cast<pid_t>(process_);
  ::kill(own_group_ ? -pid : pid, SIGKILL);
}

void Child::release() { process_ = -1; }

std::expected<Child, Error> launch(const Launch& what) {
  if (what.argv.empty()) return std::unexpected(system_error(EINVAL));
  std::vector<char*> args;
  args.reserve(what.argv.size() + 1);
  for (const std::string& arg : what.argv) {
    // An embedded NUL would silently cut the argument short.
    if (arg.find('\0') != std::string::npos) return std::unexpected(system_error(EINVAL));
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  std::vector<std::string> variables = environment_for(what);
  std::vector<char*> env;
  env.reserve(variables.size() + 1);
  for (std::string& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);

  Child child;
  std::vector<Pipe> theirs;  // the child's ends, closed here once it has them
  FileActions actions;
  if (actions.error() != 0) return std::unexpected(system_error(actions.error()));
  int error = first_error({
      connect(actions, STDIN_FILENO, what.input, theirs, child.input_),
      connect(actions, STDOUT_FILENO, what.output, theirs, child.output_),
      what.error_joins_output ? ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO)
                              : connect(actions, STDERR_FILENO, what.error, theirs, child.error_),
      what.folder.empty() ? 0 : ::posix_spawn_file_actions_addchdir_np(actions.get(), what.folder.c_str()),
      // Whether or not they were opened close-on-exec, none of our other descriptors reach the program.
      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
  });
  if (error != 0) return std::unexpected(system_error(error));

  // The child starts with no blocked signals and default dispositions, whatever the UI toolkit set up here.
  SpawnAttributes attributes;
  if (attributes.error() != 0) return std::unexpected(system_error(attributes.error()));
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (what.own_group) flags |= POSIX_SPAWN_SETPGROUP;
  error = first_error({
      ::posix_spawnattr_setsigmask(attributes.get(), &no_signals),
      ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals),
      ::posix_spawnattr_setpgroup(attributes.get(), 0),
      ::posix_spawnattr_setflags(attributes.get(), flags),
  });
  if (error != 0) return std::unexpected(system_error(error));

  pid_t pid = 0;
  error = ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), env.data());
  if (error != 0) return std::unexpected(system_error(error));
  child.process_ = pid;
  child.own_group_ = what.own_group;
  return child;
}

}  // namespace shell
