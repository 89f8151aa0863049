// Starting programs, on every platform: the probe (LAUNCH_PROBE) reports how it was started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/launch.hpp"

namespace {

namespace fs = std::filesystem;

// Describes a start of the probe program without starting it, so that a test can change the
// streams, folder or environment first. Output is a pipe because run() reads it; the error stream
// keeps its default.
shell::Launch probe(std::vector<std::string> args) {
  shell::Launch what;
  what.argv = {LAUNCH_PROBE};
  what.argv.insert(what.argv.end(), args.begin(), args.end());
  what.output = shell::Stream::pipe();
  return what;
}

// Standard output, as lines, and the exit status.
struct Ran {
  std::vector<std::string> lines;
  // Stays -1 when the program did not start or waiting for it failed.
  int status = -1;
};

// Reads the output to its end before waiting. The other order could hang: a child that fills the
// pipe blocks until someone reads, and so never exits.
Ran run(const shell::Launch& what) {
  auto child = shell::launch(what);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
  if (!child) return {};
  auto text = child->output().read_to_end();
  EXPECT_TRUE(text.has_value());
  Ran ran;
  std::istringstream in(text.value_or(""));
  // The newline after the last line adds no extra entry, but an empty line in between is kept,
  // which the empty argument below needs.
  for (std::string line; std::getline(in, line);) {
    // Text output on Windows ends its lines with "\r\n", and getline removes only the "\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ran.lines.push_back(line);
  }
  ran.status = child->wait().value_or(-1);
  return ran;
}

// Launch takes its paths as UTF-8 in std::string, while u8string gives char8_t, so the bytes are
// copied over.
std::string u8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(Launch, ArgumentsArriveExactlyAndStandardErrorGoesWhereAsked) {
  // The first entry selects what the probe does and is not echoed, hence begin() + 1 below. The
  // others are hard to quote on a command line: a space, nothing at all, inner quotes, a backslash
  // at the end, a semicolon.
  const std::vector<std::string> args{"args", "two words", "", "a \"quoted\" one", "back\\slash\\", "--option=x;y"};
  auto to_null = probe(args);
  EXPECT_EQ(run(to_null).lines, (std::vector<std::string>(args.begin() + 1, args.end())));

  auto joined = probe({"args", "x"});
  joined.error_joins_output = true;
  // The order is dependable because std::cerr is tied to std::cout: the probe's write to standard
  // error first flushes the lines before it.
  EXPECT_EQ(run(joined).lines, (std::vector<std::string>{"x", "to error"}));

  auto apart = probe({"args", "x"});
  apart.error = shell::Stream::pipe();
  auto child = shell::launch(apart);
  ASSERT_TRUE(child.has_value());
  // Reading one pipe to its end before the other works only because the probe writes a few bytes
  // to each. Comparing prefixes leaves the line ending out of it.
  EXPECT_EQ(child->error().read_to_end().value_or("").substr(0, 8), "to error");
  EXPECT_EQ(child->output().read_to_end().value_or("").substr(0, 1), "x");
  EXPECT_EQ(child->wait(), 0);
}

TEST(Launch, EnvironmentFolderInputAndStatus) {
  auto set = probe({"variable", "LUMAVO_LAUNCH_TEST"});
  set.environment = {{"LUMAVO_LAUNCH_TEST", "given value"}};
  EXPECT_EQ(run(set).lines, std::vector<std::string>{"given value"});
  auto removed = probe({"variable", "PATH"});
  // No value means remove the variable.
  removed.environment = {{"PATH", std::nullopt}};
  EXPECT_EQ(run(removed).lines, std::vector<std::string>{"(unset)"});
  EXPECT_EQ(run(probe({"variable", "PATH"})).lines.size(), 1u);

  const fs::path folder = fs::temp_directory_path() / fs::path(u8"lumavo launch 目录");
  fs::create_directories(folder);
  auto in_folder = probe({"folder"});
  in_folder.folder = u8(folder);
  const auto lines = run(in_folder).lines;
  ASSERT_EQ(lines.size(), 1u);
  // Compares the folders themselves and not their spelling, since the temporary folder may be
  // reached through a link.
  EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(lines[0].begin(), lines[0].end())), folder)) << lines[0];
  fs::remove_all(folder);

  auto copy = probe({"copy"});
  copy.input = shell::Stream::pipe();
  auto child = shell::launch(copy);
  ASSERT_TRUE(child.has_value());
  const std::string big(300 * 1024, 'z');  // more than a pipe holds: written while the probe reads
  // Writing needs its own thread: the probe stops reading once its output pipe is full, so a
  // single thread would block in the write with nobody left to read. Closing the input is what
  // ends the probe's copy, and with it read_to_end.
  std::thread writer([&] {
    EXPECT_TRUE(child->input().write_all(big).has_value());
    child->input().close();
  });
  const auto echoed = child->output().read_to_end();
  writer.join();
  EXPECT_EQ(echoed.value_or("").size(), big.size());
  EXPECT_EQ(child->wait(), 0);

  EXPECT_EQ(run(probe({"status", "7"})).status, 7);
}

TEST(Launch, OutputToAFile) {
  const fs::path file = fs::temp_directory_path() / fs::path(u8"lumavo launch 输出.txt");
  auto to_file = probe({"args", "into the file"});
  to_file.output = shell::Stream::file(u8(file));
  to_file.error_joins_output = true;
  auto child = shell::launch(to_file);
  ASSERT_TRUE(child.has_value());
  // The file is complete only once the probe has exited, so the wait comes before the read.
  EXPECT_EQ(child->wait(), 0);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Windows does not remove a file that is still open this way.
  in.close();
  fs::remove(file);
  EXPECT_NE(text.find("into the file"), std::string::npos);
  EXPECT_NE(text.find("to error"), std::string::npos);
}

TEST(Launch, WhatCannotStartIsAnErrorValue) {
  // No program at all, a program that does not exist, and an argument with a zero byte inside. The
  // length 8 keeps the whole of that argument; without it the string would end after "nul".
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {}, {"lumavo-no-such-program"}, {LAUNCH_PROBE, std::string("nul\0here", 8)}}) {
    shell::Launch what;
    what.argv = argv;
    const auto child = shell::launch(what);
    ASSERT_FALSE(child.has_value()) << argv.size();
    EXPECT_FALSE(child.error().message.empty());
  }
}

// Killing a program with a group of its own ends what it started too: the grandchild held the output pipe,
// and the pipe ends only when both are gone.
TEST(Launch, KillingAGroupEndsWhatItStarted) {
  auto what = probe({"grandchild"});
  what.own_group = true;
  auto child = shell::launch(what);
  ASSERT_TRUE(child.has_value());
  std::array<char, 64> buffer{};
  std::string got;
  // A read may return part of a line. The probe writes the line after its own child has started,
  // so the newline shows that there is a grandchild to kill.
  while (got.find('\n') == std::string::npos) {
    const auto n = child->output().read_some(buffer);
    ASSERT_TRUE(n.has_value());
    ASSERT_NE(*n, 0u) << "the probe ended early";
    got.append(buffer.data(), *n);
  }
  EXPECT_EQ(got.substr(0, 7), "started");
  EXPECT_EQ(child->poll(), std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  child->kill();
  EXPECT_EQ(child->output().read_to_end(), std::string());
  // A surviving grandchild would hold the pipe for its whole minute of sleep, well past this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // A failed wait becomes 0 and so fails the test as well.
  EXPECT_NE(child->wait().value_or(0), 0);
}

}  // namespace
