// The tool runner's guard on Linux: a small process between us and the tool that outlives nothing it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "shell/launch.hpp"

namespace host::posix {

// A process group does not hold a child that calls setsid() (a daemonising one): killing the group missed it,
// and it lived on after the call and the program. So the tool is started by a guard, a copy of this process
// that makes itself the "child subreaper" of everything below it (prctl PR_SET_CHILD_SUBREAPER): whatever
// the tool starts, however it detaches, becomes the guard's child once its parent ends, never init's. The
// guard reports the tool's end; when the call is over (we close our end of a pipe, or this program ends and
// the system closes it), the guard kills every process left below it, reaps them all, and only then ends.
//
// The guard is made with _Fork() from a thread of this process and runs nothing but system calls on data
// prepared before the fork: no allocation, no lock, no library state.
class GuardedTool {
 public:
  // Starts argv[0], looked up on the search path, with standard input on the null device and both outputs
  // piped to us. The error is the errno of the failed start (the tool's exec included).
  static std::expected<GuardedTool, int> start(std::span<const std::string> argv);

  GuardedTool(GuardedTool&& other) noexcept;
  GuardedTool& operator=(GuardedTool&&) = delete;
  GuardedTool(const GuardedTool&) = delete;
  GuardedTool& operator=(const GuardedTool&) = delete;
  // Ends whatever is still running and reaps the guard.
  ~GuardedTool();

  pid_t guard() const { return guard_; }
  shell::Pipe& output() { return output_; }
  shell::Pipe& error() { return error_; }

  // Readable once the tool has ended (its status can be read) or the guard has gone (there is none).
  int ended() const { return report_; }
  // Once ended() is readable: the tool's exit status as a shell reports it (128 + the signal that ended it),
  // or none when the guard was ended from outside before it could say.
  std::optional<int> status();
  // Ends the call: the guard kills the tool, if it still runs, and everything it started, and ends. Waits for
  // that up to `bound`; after that the guard is killed, and whatever it had not ended yet may be left. True
  // when all was ended.
  bool end_everything(std::chrono::milliseconds bound);

 private:
  GuardedTool(pid_t guard, int control, int report, shell::Pipe output, shell::Pipe error)
      : guard_(guard), control_(control), report_(report), output_(std::move(output)), error_(std::move(error)) {}
  void reap();

  pid_t guard_ = -1;
  int control_ = -1;  // ours to close: the guard ends everything when it closes
  int report_ = -1;   // the guard writes the tool's wait status here when the tool ends
  shell::Pipe output_, error_;
  bool reaped_ = false;
};

}  // namespace host::posix
