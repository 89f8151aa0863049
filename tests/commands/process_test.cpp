// Running an outside program: arguments, standard streams, descriptors, exit status, start failures, reaping.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <span>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/process.hpp"
#include "support.hpp"
#include "tests/harness/processes.hpp"

namespace {

namespace fs = std::filesystem;
using lumavo_test::read_file;
using lumavo_test::sh_quote;
using lumavo_test::split_nul;
using lumavo_test::TempDir;
using lumavo_test::write_file;
using testing_support::all_gone;
using testing_support::pids_in;

// A limit no test here comes near unless the runner hangs.
constexpr auto kNoLimit = std::chrono::minutes(5);

// Uses the five-minute limit, so what comes back is the exit status or the reason the start
// failed; a time-limit error appears here only if the runner hangs.
std::expected<int, shell::Error> run(std::span<const std::string> argv) {
  return host::run_discarding_output(argv, kNoLimit);
}

// Every child has been waited for: nothing is left to reap.
void expect_no_children() {
  // Cleared first, so an ECHILD found below comes from this waitpid. With WNOHANG a 0 would mean a
  // child is still running and a positive pid one that had ended unreaped; only -1 with ECHILD
  // means there are none.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Each test gets its own scratch directory, so fixed names such as "pids" and "ran" cannot carry
// over from one test to the next.
class RunProcess : public testing::Test {
 protected:
  // A script in the scratch directory, started by its absolute path.
  std::string script(std::string_view name, std::string_view body) {
    const fs::path path = dir_.path() / name;
    // The stream inside write_file is closed before it returns; Linux refuses to execute a file
    // that is still open for writing.
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", true);
    return path.string();
  }
  fs::path file(std::string_view name) const { return dir_.path() / name; }

  TempDir dir_;
};

TEST_F(RunProcess, ReturnsTheExitStatus) {
  struct Case {
    std::string body;
    int status;
  };
  // A program ended by a signal is reported as 128 plus the signal number, as a shell does:
  // SIGTERM is 15, so the last case expects 143. 255 is the largest status an exit can carry.
  for (const Case& c :
       std::vector<Case>{{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + 15}}) {
    SCOPED_TRACE(c.body);
    const std::vector<std::string> argv{script("status", c.body)};
    EXPECT_EQ(run(argv), c.status);
    expect_no_children();
  }
}

TEST_F(RunProcess, PassesTheArgumentsUnchangedWithNoShellInBetween) {
  const std::string record = sh_quote(file("argv").string());
  // Each argument is written with a NUL after it. No argument can contain a NUL, so the empty one
  // and the one with a line break stay distinct when the record is split again.
  const std::vector<std::string> argv{script("record", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + record),
                                      "",
                                      "two words",
                                      R"(quote " and ' and \)",
                                      "$HOME",
                                      "*",
                                      "$(touch pwned)",
                                      "line\nbreak",
                                      "测试"};
  EXPECT_EQ(run(argv), 0);
  // The script's own path is argv[0] and is not part of "$@", so the comparison starts one element
  // later. A missing record reads as an empty list and fails here.
  EXPECT_EQ(split_nul(read_file(file("argv")).value_or("")), std::vector(argv.begin() + 1, argv.end()));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(RunProcess, GivesTheNullDeviceAsInputAndNoOtherDescriptors) {
  const int probe = 201;
  const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  // dup2 leaves the new descriptor without close-on-exec, so 201 would reach the program unless
  // the runner keeps it back.
  ASSERT_EQ(::dup2(fd, probe), probe);
  ::close(fd);
  const std::string dir = sh_quote(dir_.path().string());
  // $$ is the pid of the script's shell, so readlink and ls look at the shell's descriptors and
  // not at their own. cat ends at once only if the input is at its end.
  const std::vector<std::string> argv{script("fds", "readlink /proc/$$/fd/0 > " + dir +
                                                        "/stdin\n"
                                                        "cat > " +
                                                        dir +
                                                        "/input\n"
                                                        "ls /proc/$$/fd > " +
                                                        dir + "/fds")};
  // The probe has to stay open in this process until the run is over, or its absence from the
  // listing would show nothing.
  EXPECT_EQ(run(argv), 0);
  ::close(probe);
  EXPECT_EQ(read_file(file("stdin")), "/dev/null\n");
  EXPECT_EQ(read_file(file("input")), "");
  // The shell itself keeps a few descriptors from 10 up; the probe must not be among what it was given.
  std::set<std::string> fds;
  std::istringstream listing(read_file(file("fds")).value_or(""));
  for (std::string line; std::getline(listing, line);) fds.insert(line);
  // Proves that the listing was really written; an empty set would pass the probe check below.
  EXPECT_TRUE(fds.contains("0") && fds.contains("1") && fds.contains("2")) << testing::PrintToString(fds);
  EXPECT_FALSE(fds.contains(std::to_string(probe))) << testing::PrintToString(fds);
}

TEST_F(RunProcess, DrainsLargeOutputOnBothStreams) {
  // Standard error first: a reader that waits for standard output to end first never gets there.
  const std::vector<std::string> argv{script(
      "talk", "head -c 10485760 /dev/zero >&2\nhead -c 10485760 /dev/zero\nhead -c 1048576 /dev/zero >&2\nexit 7")};
  // 10 MiB is far more than a pipe holds, so each head blocks until someone reads its stream. The
  // 7 comes only after all three have ended.
  EXPECT_EQ(run(argv), 7);
  expect_no_children();
}

TEST_F(RunProcess, WaitsForTheEndEvenAfterTheProgramClosesItsOutput) {
  // Closing both streams gives a reader end-of-file about 0.3 s before the script ends. A runner
  // that took that for the end would return before "finished" exists and without the 4.
  const std::vector<std::string> argv{
      script("late", "exec >&- 2>&-\nsleep 0.3\n: > " + sh_quote(file("finished").string()) + "\nexit 4")};
  EXPECT_EQ(run(argv), 4);
  EXPECT_TRUE(fs::exists(file("finished")));
  expect_no_children();
}

TEST_F(RunProcess, FindsProgramsOnTheSearchPath) {
  const std::string record = sh_quote(file("ran").string());
  script("lumavo-probe-tool", ": > " + record + "\nexit 9");
  // The scratch directory goes in front and the earlier PATH stays behind it, so ordinary tools
  // are still found. current() is read before the override changes the variable.
  const lumavo_test::PathOverride path(dir_.path().string() + ":" + lumavo_test::PathOverride::current());
  EXPECT_EQ(run(std::vector<std::string>{"lumavo-probe-tool"}), 9);
  EXPECT_TRUE(fs::exists(file("ran")));
}

TEST_F(RunProcess, ReportsWhyAProgramCouldNotStart) {
  // Written without execute permission, which makes the system refuse the start even though the
  // file exists.
  write_file(file("not-executable"), "#!/bin/sh\nexit 0\n");
  struct Case {
    std::vector<std::string> argv;
    std::string reason;
  };
  // The last argument is built with its length, 3, because a plain literal would stop at the NUL.
  // Passed on to exec it would be cut to "a", so the expected answer is a refusal, and "ran" must
  // not appear.
  const std::vector<Case> cases = {
      {{"lumavo-no-such-program"}, "No such file or directory"},
      {{file("missing").string()}, "No such file or directory"},
      {{file("not-executable").string()}, "Permission denied"},
      {{}, "Invalid argument"},
      {{script("never", ": > " + sh_quote(file("ran").string())), std::string("a\0b", 3)}, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(no arguments)" : c.argv[0]);
    EXPECT_EQ(run(c.argv), std::unexpected(shell::Error{c.reason}));
    // A start that fails after a fork has still made a child, which must be reaped as well.
    expect_no_children();
  }
  EXPECT_FALSE(fs::exists(file("ran")));
}

TEST_F(RunProcess, EndsAProgramAtItsTimeLimitWithEverythingItStarted) {
  const std::string pids = sh_quote(file("pids").string());
  struct Case {
    std::string name;
    std::string body;
  };
  // exec replaces the shell but keeps its pid, so the $$ written before it is the pid of the
  // sleep. $! is the pid of the child put in the background.
  const std::vector<Case> cases = {
      {"never-ends", "echo $$ >> " + pids + "\nexec sleep 1000"},
      {"waits-for-its-child", "echo $$ >> " + pids + "\nsleep 1000 &\necho $! >> " + pids + "\nwait"},
      // Ends at once, but a child it left behind keeps the output open.
      {"leaves-a-child", "sleep 1000 &\necho $! >> " + pids},
      // Closes its output, so only its end can be waited for.
      {"closes-its-output", "exec >&- 2>&-\necho $$ >> " + pids + "\nexec sleep 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts append, so pids of the case before would otherwise be counted as started by this
    // one.
    fs::remove(file("pids"));
    const std::vector<std::string> argv{script(c.name, c.body)};
    EXPECT_EQ(host::run_discarding_output(argv, std::chrono::milliseconds(300)),
              std::unexpected(
                  shell::Error{argv[0] + " did not end within 300 ms and was ended, with every process it started"}));
    const auto started = pids_in(file("pids"));
    // Without a recorded pid the check that all are gone would say nothing about this case.
    EXPECT_FALSE(started.empty());
    EXPECT_TRUE(all_gone(started)) << testing::PrintToString(started);
    expect_no_children();
  }
}

// A child that leaves the program's process group (setsid, as a daemon does) is no longer in reach of a
// kill of the group: it used to outlive the call and the program. Whatever the program left running when it
// ended goes with the call, detached or not; and so does everything at the time limit.
TEST_F(RunProcess, EndsWhatTheProgramLeftRunningDetachedOrNot) {
  const std::string pids = sh_quote(file("pids").string());
  // Starts `detach`, which writes its pid; waits for it to have done so before going on.
  const auto leaving = [&](std::string detach, std::string then) {
    return detach + "\nwhile [ ! -s " + pids + " ]; do sleep 0.01; done\n" + then;
  };
  const std::string daemon = "setsid sh -c 'echo $$ >> " + pids + "; exec sleep 1000' </dev/null >/dev/null 2>&1 &";
  // The daemon's usual way: fork, setsid in the child, fork again, and the middle one ends at once.
  const std::string twice =
      "(setsid sh -c '(echo $$ >> " + pids + "; exec sleep 1000) &' </dev/null >/dev/null 2>&1 &)";
  struct Case {
    std::string name;
    std::string body;
    std::chrono::milliseconds limit;
    std::expected<int, shell::Error> answer;
  };
  const std::vector<Case> cases = {
      {"daemon-then-ends", leaving(daemon, "exit 3"), kNoLimit, 3},
      {"double-fork-then-ends", leaving(twice, "exit 0"), kNoLimit, 0},
      {"daemon-then-never-ends", leaving(daemon, "exec sleep 1000"), std::chrono::milliseconds(500),
       std::unexpected(shell::Error{""})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file("pids"));
    const std::vector<std::string> argv{script(c.name, c.body)};
    const auto ran = host::run_discarding_output(argv, c.limit);
    if (c.answer) {
      EXPECT_EQ(ran, c.answer);
    } else {
      EXPECT_EQ(ran, std::unexpected(shell::Error{argv[0] + " did not end within 500 ms and was ended, with every "
                                                            "process it started"}));
    }
    const auto started = pids_in(file("pids"));
    ASSERT_FALSE(started.empty());
    EXPECT_TRUE(all_gone(started)) << testing::PrintToString(started);
    expect_no_children();
  }
}

// When the program itself ends during the call (a crash, a kill), the tool and what it started go with it.
TEST_F(RunProcess, EverythingTheToolStartedEndsWithTheProgram) {
  const std::string pids = sh_quote(file("pids").string());
  const std::vector<std::string> argv{
      script("tool", "echo $$ >> " + pids + "\nsetsid sh -c 'echo $$ >> " + pids +
                         "; exec sleep 1000' </dev/null >/dev/null 2>&1 &\nexec sleep 1000")};
  const pid_t program = ::fork();
  ASSERT_NE(program, -1);
  if (program == 0) {
    (void)host::run_discarding_output(argv, kNoLimit);
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pids_in(file("pids")).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto started = pids_in(file("pids"));
  ASSERT_EQ(started.size(), 2u);
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);
  EXPECT_TRUE(all_gone(started)) << testing::PrintToString(started);
  expect_no_children();
}

TEST_F(RunProcess, ALimitInWholeSecondsIsNamedInSeconds) {
  // One second is to be named "1 s", not "1000 ms", while the 300 ms of the test above keeps its
  // own unit.
  const std::vector<std::string> argv{script("slow", "exec sleep 1000")};
  EXPECT_EQ(
      host::run_discarding_output(argv, std::chrono::seconds(1)),
      std::unexpected(shell::Error{argv[0] + " did not end within 1 s and was ended, with every process it started"}));
}

TEST_F(RunProcess, EndsAProgramWhenAskedToStop) {
  const std::string pids = sh_quote(file("pids").string());
  const std::vector<std::string> argv{
      script("tool", "sleep 1000 &\necho $! >> " + pids + "\necho $$ >> " + pids + "\nwait")};
  std::stop_source stop;
  // The run blocks until the program ends, so it needs its own thread. The lambda refers to argv
  // and stop; result is declared after them, and its destructor waits for the thread before they
  // are destroyed.
  auto result =
      std::async(std::launch::async, [&] { return host::run_discarding_output(argv, kNoLimit, stop.get_token()); });
  // Both processes are there before the stop is asked for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 10 ms for both pids, for at most 20 s, so a script that never gets going fails the
  // count below instead of looping forever.
  while (pids_in(file("pids")).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto started = pids_in(file("pids"));
  ASSERT_EQ(started.size(), 2u);
  // A zero wait that times out shows the run is still going, so it is the stop that ends it.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  stop.request_stop();
  EXPECT_EQ(result.get(), std::unexpected(shell::Error{argv[0] + " was stopped before it ended"}));
  EXPECT_TRUE(all_gone(started));
  // Children belong to the process and not to a thread, so this also covers the one started on the
  // other thread.
  expect_no_children();
}

TEST_F(RunProcess, AStopAskedForBeforehandStartsNothing) {
  const std::vector<std::string> argv{script("never", ": > " + sh_quote(file("ran").string()))};
  std::stop_source stop;
  // A stop source remembers the request, so a token taken from it afterwards already reports it.
  // The expected text says "started" here and "ended" in the test above.
  stop.request_stop();
  EXPECT_EQ(host::run_discarding_output(argv, kNoLimit, stop.get_token()),
            std::unexpected(shell::Error{argv[0] + " was stopped before it started"}));
  EXPECT_FALSE(fs::exists(file("ran")));
  expect_no_children();
}

// The checks above ask whether a process is still there while another thread may be reaping it; the
// answer for one reaped mid-read is "gone", never an exception.
TEST(ProcessCheck, AProcessReapedWhileItIsLookedAtIsGone) {
  for (int round = 0; round < 300; ++round) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // _exit skips the exit handlers and stream buffers copied from the test program, which must
    // not run or be written twice.
    if (child == 0) ::_exit(0);
    std::thread reaper([child] { ::waitpid(child, nullptr, 0); });
    // Depending on timing the child is running, ended but unreaped, or gone during these looks, so
    // the answer itself is not checked, only that none of them throws.
    for (int look = 0; look < 50; ++look) EXPECT_NO_THROW(testing_support::running(child));
    reaper.join();
    // After the join the child has been reaped, so only one answer is right.
    EXPECT_FALSE(testing_support::running(child));
  }
}

}  // namespace
