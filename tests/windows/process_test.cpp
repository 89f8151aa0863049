// Running an outside program on Windows: the command line, the search path, the standard handles, the pipes,
// the exit status, the time limit and stop (with the tool's own children), and start failures.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/win32/command_line.hpp"
#include "host/process.hpp"
#include "support.hpp"
#include "../commands/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumavo_test::install_stand_in;
using lumavo_test::read_file;
using lumavo_test::split_nul;
using lumavo_test::system_text;
using lumavo_test::TempDir;
using lumavo_test::text_of;
using lumavo_test::VariableOverride;
using lumavo_test::wide;

// The CommandLine tests check the quoting of single arguments against fixed text, then split a
// whole line back with the system's own parser. The RunProcess tests start a real child through
// host::run_discarding_output. They steer it by setting LUMAVO_STAND_IN_ variables in their own
// environment before the run, then compare the returned status or error with what they expect, and
// often the record file the child wrote. This value stands for a run without a time limit, so a
// test that uses it relies on the tool ending or being stopped.
constexpr auto kNoLimit = std::chrono::milliseconds::max();

// The arguments a program's runtime makes of a command line.
std::vector<std::string> split(const std::string& line) {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(wide(line).c_str(), &count);
  std::vector<std::string> out;
  // The strings are copied out before LocalFree, which releases the pointer array and the text
  // together, as they are one block.
  for (int i = 0; i < count; ++i) out.push_back(text_of(fs::path(args[i])));
  ::LocalFree(args);
  return out;
}

TEST(CommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  struct Case {
    std::string argument, quoted;
  };
  // Backslashes double only in front of a mark, and the mark then takes one more. So in a\\"b the
  // two backslashes become four, and a fifth escapes the mark. That argument has no blank, but the
  // mark alone is enough to need quoting.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(\"")", R"("\\\"\"")"},
      {R"(C:\videos\)", R"(C:\videos\)"},           // no blank: backslashes stay as they are
      {R"(C:\my videos\)", R"("C:\my videos\\")"},  // a trailing run is doubled before the closing mark
      {R"(a\\b c)", R"("a\\b c")"},                 // backslashes not before a mark stay single
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {"课程 一.mp4", "\"课程 一.mp4\""},
      {"-i", "-i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(shell::quote_argument(c.argument), c.quoted);
  }
}

TEST(CommandLine, SplitsBackIntoTheSameArguments) {
  // The first entry is an ordinary path because the parser reads a program name by simpler rules,
  // without backslash escapes. The harder cases therefore come after it.
  const std::vector<std::string> argv = {R"(C:\Program Files\tool.exe)",
                                         "",
                                         "two words",
                                         R"(quote " and ' and \)",
                                         R"(trailing\)",
                                         R"(trailing two\\)",
                                         R"("\\")",
                                         "\"",
                                         "a\tb",
                                         "测试 课程",
                                         "%PATH%",
                                         "^&|<>",
                                         "-y"};
  EXPECT_EQ(split(shell::command_line(argv)), argv);
}

// Every test gets its own temporary folder and tool. The tool's name holds a blank, so the program
// path needs quoting as well as the arguments.
class RunProcess : public testing::Test {
 protected:
  fs::path file(std::string_view name) const { return dir_.path() / lumavo_test::path_of(name); }

  std::optional<std::vector<std::string>> recorded() const {
    auto text = read_file(record_);
    if (!text) return std::nullopt;
    return split_nul(*text);
  }

  TempDir dir_;
  fs::path tool_ = install_stand_in(dir_.path() / "bin", "stand in.exe");
  fs::path record_ = file("record");
  VariableOverride record_variable_{L"LUMAVO_STAND_IN_RECORD", record_.wstring()};
};

TEST_F(RunProcess, PassesEachArgumentAsItIs) {
  const std::vector<std::string> args = {"",
                                         "two words",
                                         R"(quote " and ' and \)",
                                         R"(trailing\)",
                                         R"(two\\)",
                                         R"(\\"\\)",
                                         "\"",
                                         " ",
                                         "测试",
                                         "%PATH%",
                                         "a&b|c>d",
                                         "line\nbreak",
                                         "-y"};
  // The tool drops its own name before recording, so the expected list below starts from args and
  // not from argv.
  std::vector<std::string> argv{text_of(tool_)};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(host::run_discarding_output(argv, kNoLimit), 0);
  auto expected = args;
  expected.push_back("stdin=nul");
  EXPECT_EQ(recorded(), expected);
}

TEST_F(RunProcess, ReturnsTheExitStatus) {
  // 1000 does not fit in a byte, so it shows that the status comes back whole and is not cut to
  // eight bits.
  for (const int status : {0, 3, 255, 1000}) {
    SCOPED_TRACE(status);
    const VariableOverride exit_with(L"LUMAVO_STAND_IN_STATUS", std::to_wstring(status));
    EXPECT_EQ(host::run_discarding_output(std::vector{text_of(tool_)}, kNoLimit), status);
  }
}

TEST_F(RunProcess, GivesTheNullDeviceAsInputAndNoOtherHandle) {
  // The third member makes the event inheritable. A launch that passed on every inheritable handle
  // would give the child a copy.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE probe = ::CreateEventW(&inheritable, TRUE, TRUE, nullptr);  // set: a leaked copy reads as signalled
  ASSERT_NE(probe, nullptr);
  // An inherited handle keeps its numeric value in the child, so the number is all the tool needs
  // to try a wait on it.
  const VariableOverride probe_variable(L"LUMAVO_STAND_IN_PROBE",
                                        std::to_wstring(reinterpret_cast<std::uintptr_t>(probe)));
  EXPECT_EQ(host::run_discarding_output(std::vector{text_of(tool_)}, kNoLimit), 0);
  ::CloseHandle(probe);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"stdin=nul", "not leaked"}));
}

TEST_F(RunProcess, DrainsMegabytesOnBothPipes) {
  // Standard error first: a reader that waits for standard output to end first never gets there.
  const VariableOverride talk(L"LUMAVO_STAND_IN_TALK", L"10485760");
  // The tool exits with its status after the last write, so getting 7 back shows that it was able
  // to finish all its output.
  const VariableOverride exit_with(L"LUMAVO_STAND_IN_STATUS", L"7");
  EXPECT_EQ(host::run_discarding_output(std::vector{text_of(tool_)}, kNoLimit), 7);
}

TEST_F(RunProcess, FindsProgramsOnTheSearchPathButNotInTheCurrentFolder) {
  const fs::path elsewhere = dir_.path() / "current";
  // This program exists only in the folder that is made current below, so finding it would mean
  // that the current folder had been searched.
  install_stand_in(elsewhere, "lumavo-only-here.exe");
  const VariableOverride path(L"PATH", (dir_.path() / "bin").wstring());
  const VariableOverride exit_with(L"LUMAVO_STAND_IN_STATUS", L"9");
  const fs::path previous = fs::current_path();
  fs::current_path(elsewhere);
  // The name is given without its extension, so the search must add .exe to find the tool in bin.
  const auto on_path = host::run_discarding_output(std::vector<std::string>{"stand in"}, kNoLimit);
  const auto in_current = host::run_discarding_output(std::vector<std::string>{"lumavo-only-here"}, kNoLimit);
  // The current folder belongs to the whole process, so it is put back before the results are
  // checked.
  fs::current_path(previous);
  EXPECT_EQ(on_path, 9);
  EXPECT_EQ(in_current, std::unexpected(shell::Error{system_text(ERROR_FILE_NOT_FOUND)}));
}

TEST_F(RunProcess, ReportsWhyAProgramCouldNotStart) {
  struct Case {
    std::vector<std::string> argv;
    std::string reason;
  };
  // The explicit length 3 keeps the NUL inside the argument, as a plain literal would end at it.
  // The bytes ff fe are not valid UTF-8, so they cannot become the wide text Windows takes.
  const std::vector<Case> cases = {
      {{"lumavo-no-such-program"}, system_text(ERROR_FILE_NOT_FOUND)},
      {{text_of(file("missing.exe"))}, system_text(ERROR_FILE_NOT_FOUND)},
      {{}, system_text(ERROR_INVALID_PARAMETER)},
      {{text_of(tool_), std::string("a\0b", 3)}, system_text(ERROR_INVALID_PARAMETER)},
      {{text_of(tool_), "\xff\xfe"}, system_text(ERROR_NO_UNICODE_TRANSLATION)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(no arguments)" : c.argv[0]);
    EXPECT_EQ(host::run_discarding_output(c.argv, kNoLimit), std::unexpected(shell::Error{c.reason}));
  }
  // Two of the cases name the real tool with a bad argument, so a record here would mean that it
  // was started all the same.
  EXPECT_FALSE(fs::exists(record_)) << "the tool ran";
}

// The process whose id the stand-in's child wrote to `record` has ended (or is gone already).
bool ended(const fs::path& record) {
  const auto text = read_file(record);
  if (!text || text->empty()) return false;
  HANDLE child = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(*text)));
  // No process can be opened under that id any more, which counts as ended.
  if (child == nullptr) return true;
  // The child sleeps for 60 seconds, so a wait of 30 runs out if it was left alive soon after it
  // started.
  const bool done = ::WaitForSingleObject(child, 30'000) == WAIT_OBJECT_0;
  ::CloseHandle(child);
  return done;
}

TEST_F(RunProcess, AStopEndsTheToolAndWhatItStarted) {
  const fs::path child_record = file("child");
  const VariableOverride child(L"LUMAVO_STAND_IN_CHILD", child_record.wstring());
  const VariableOverride sleep(L"LUMAVO_STAND_IN_SLEEP_MS", L"60000");
  std::stop_source stop;
  // Stops the run once the tool's child is up and has written its id.
  std::jthread stopper([&](std::stop_token cancelled) {
    while (!cancelled.stop_requested() && !fs::exists(child_record)) std::this_thread::sleep_for(10ms);
    // This is also reached when the jthread's destructor cancels the polling, so a run that
    // returns before the child appears does not leave the thread looping.
    stop.request_stop();
  });
  const std::string name = text_of(tool_);
  EXPECT_EQ(host::run_discarding_output(std::vector{name}, kNoLimit, stop.get_token()),
            std::unexpected(shell::Error{name + " was stopped before it ended"}));
  EXPECT_TRUE(ended(child_record)) << "the tool's child outlived the stop";
}

TEST_F(RunProcess, TheTimeLimitEndsTheTool) {
  const VariableOverride sleep(L"LUMAVO_STAND_IN_SLEEP_MS", L"60000");
  const std::string name = text_of(tool_);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      host::run_discarding_output(std::vector{name}, 1500ms),
      std::unexpected(shell::Error{name + " did not end within 1500 ms and was ended, with every process it started"}));
  // 50 seconds lies well above the 1.5 second limit and below the tool's 60 second sleep, so a
  // slow machine passes but a full wait does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50s) << "the tool was waited for to its end";
}

TEST_F(RunProcess, AStopBeforeTheStartRunsNothing) {
  std::stop_source stop;
  // The stop is requested before the call, which must then report it with a different text from a
  // stop during the run.
  stop.request_stop();
  const std::string name = text_of(tool_);
  EXPECT_EQ(host::run_discarding_output(std::vector{name}, kNoLimit, stop.get_token()),
            std::unexpected(shell::Error{name + " was stopped before it started"}));
  EXPECT_FALSE(fs::exists(record_)) << "the tool ran";
}

}  // namespace
