// The pack_assets build tool (PACK_ASSETS), run as a child process on folders made by the test.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/launch.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;

// The -1 stands for a tool that could not be started or waited for, so it cannot be mistaken for
// the 0, 1 or 2 the tests expect.
struct Outcome {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// Runs the tool with exactly these arguments; no shell is involved.
Outcome run_tool(const std::vector<std::string>& args) {
  shell::Launch what;
  what.argv = {PACK_ASSETS};
  what.argv.insert(what.argv.end(), args.begin(), args.end());
  what.output = shell::Stream::pipe();
  // One pipe for both streams lets a test compare everything the tool printed with a single
  // string, wherever it was printed.
  what.error_joins_output = true;
  auto child = shell::launch(what);
  if (!child) {
    // ADD_FAILURE, because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. The caller goes on with exit code -1.
    ADD_FAILURE() << "cannot start " << PACK_ASSETS << ": " << child.error().message;
    return {};
  }
  Outcome outcome;
  // Read to the end before waiting: a child that fills the pipe blocks until somebody reads, and
  // waiting first would then never return.
  outcome.output = child->output().read_to_end().value_or("");
  outcome.exit_code = child->wait().value_or(-1);
  return outcome;
}

// Gives each test a fresh temporary folder, `root_`, and removes it with all its content
// afterwards, so tests cannot see each other's files.
class PackAssets : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so the string must be writable and names
    // the folder only after the call.
    std::string pattern = (fs::temp_directory_path() / "pack_assets_test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a cleanup that fails does not fail the
    // test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void write(const fs::path& relative, std::string_view content) const {
    // Missing parent folders are made first, since a stream cannot create them. The stream is a
    // temporary: it is closed at the end of its statement, so the content is in the file before
    // the tool runs.
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }

  fs::path root_;
};

TEST_F(PackAssets, BadArgumentsAreClearErrors) {
  write("dist/index.html", "<!doctype html>");
  write("file.txt", "x");
  struct Case {
    std::string_view what;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::string dist = (root_ / "dist").string();
  const std::string file = (root_ / "file.txt").string();
  const std::string missing = (root_ / "missing").string();
  const std::string out = (root_ / "out.cpp").string();
  // Exit code 2 marks a wrong number of arguments, 1 a path that cannot be used. The last two rows
  // put the output below a regular file, which fails whatever the user's permissions are, even for
  // root.
  const std::vector<Case> cases{
      {"no arguments", {}, 2, "usage: pack_assets <dist-dir> <out.cpp> [<depfile>]\n"},
      {"too many", {dist, out, out + ".d", "x"}, 2, "usage: pack_assets <dist-dir> <out.cpp> [<depfile>]\n"},
      {"missing folder",
       {missing, out},
       1,
       "pack_assets: cannot read folder " + missing + ": No such file or directory\n"},
      {"file for a folder", {file, out}, 1, "pack_assets: cannot read folder " + file + ": not a folder\n"},
      {"output under a file", {dist, file + "/out.cpp"}, 1, "pack_assets: cannot write " + file + "/out.cpp\n"},
      {"depfile under a file", {dist, out, file + "/out.d"}, 1, "pack_assets: cannot write " + file + "/out.d\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_tool(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(outcome.output, c.message) << c.what;
  }
  EXPECT_EQ(assets_test::read_file(file), "x");  // nothing written over it
}

// Makes the same five files forwards and backwards, because the order in which a folder lists its
// entries may follow the order they were made in.
TEST_F(PackAssets, OutputDependsOnContentNotOnTheOrderFilesWereMade) {
  const std::vector<std::pair<std::string, std::string>> files{
      {"index.html", "<!doctype html>"}, {"b/z.js", "z"}, {"a.css", "a{}"}, {"b/a.js", "a"}, {"B.txt", "B"}};
  for (const auto& [name, content] : files) {
    write(fs::path("one") / name, content);
  }
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    write(fs::path("two") / it->first, it->second);
  }
  // The folders and outputs have different names, so equal sources also show that neither path
  // ends up in the generated text.
  ASSERT_EQ(run_tool({(root_ / "one").string(), (root_ / "one.cpp").string()}).exit_code, 0);
  ASSERT_EQ(run_tool({(root_ / "two").string(), (root_ / "two.cpp").string()}).exit_code, 0);
  const std::string source = assets_test::read_file(root_ / "one.cpp");
  EXPECT_EQ(source, assets_test::read_file(root_ / "two.cpp"));

  // Byte order of the keys, which is the order lookups search in.
  const std::vector<std::string> keys{"/B.txt", "/a.css", "/b/a.js", "/b/z.js", "/index.html"};
  // Each search starts at the beginning of the source, so positions that keep growing prove the
  // order. "/B.txt" comes first because "B" (0x42) is below "a" (0x61).
  std::size_t last = 0;
  for (const std::string& key : keys) {
    const std::size_t at = source.find("std::string_view{\"" + key + "\", " + std::to_string(key.size()) + "}");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
}

TEST_F(PackAssets, RewritesOnlyWhenTheContentChanges) {
  write("dist/index.html", "<!doctype html>");
  const fs::path out = root_ / "out.cpp";
  const fs::path depfile = root_ / "out.cpp.d";
  const std::vector<std::string> args{(root_ / "dist").string(), out.string(), depfile.string()};
  ASSERT_EQ(run_tool(args).exit_code, 0);
  const std::string first = assets_test::read_file(out);

  // A stamp far in the past shows whether the files were written again.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(out, stamp);
  fs::last_write_time(depfile, stamp);
  ASSERT_EQ(run_tool(args).exit_code, 0);
  EXPECT_EQ(fs::last_write_time(out), stamp);
  EXPECT_EQ(fs::last_write_time(depfile), stamp);

  // Same path, new content: the tool has to notice the content, as the set of files is unchanged.
  write("dist/index.html", "<!doctype html><title>changed</title>");
  ASSERT_EQ(run_tool(args).exit_code, 0);
  EXPECT_NE(fs::last_write_time(out), stamp);
  EXPECT_NE(assets_test::read_file(out), first);
  // A finished run leaves no temporary file beside the output.
  EXPECT_FALSE(fs::exists(root_ / "out.cpp.tmp"));
}

// A space is escaped in the depfile, while names holding "#", "$" or a quote are left out of it.
// Those files are packed all the same, as the checks on the source show.
TEST_F(PackAssets, DepfileListsEveryFolderAndFileItCanExpress) {
  write("dist/index.html", "<!doctype html>");
  write("dist/sub folder/plain.js", "x");
  write("dist/sub folder/a#b$c.js", "x");
  write("dist/sub folder/quote\"d.js", "x");
  write("dist/deep/er/x.css", "x");
  // An empty folder gives no entry but is listed in the depfile: its modification time changes
  // when a file is added to it.
  fs::create_directories(root_ / "dist/empty");
  ASSERT_EQ(mkfifo((root_ / "dist/pipe").c_str(), 0600), 0);  // would block a reader: must be skipped
  const fs::path out = root_ / "out.cpp";
  const fs::path depfile = root_ / "out.cpp.d";
  const Outcome outcome = run_tool({(root_ / "dist").string(), out.string(), depfile.string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;

  const std::string dist = (root_ / "dist").string();
  const std::string deps = assets_test::read_file(depfile);
  EXPECT_TRUE(deps.starts_with(out.string() + ": \\\n")) << deps;
  for (const std::string& listed : {dist, dist + "/deep", dist + "/deep/er", dist + "/empty", dist + "/sub\\ folder",
                                    dist + "/index.html", dist + "/deep/er/x.css", dist + "/sub\\ folder/plain.js"}) {
    // An entry is followed by a continuation, or by the plain line end if it is the last;
    // accepting both keeps the test free of the listing order.
    const std::string line = "  " + listed;
    EXPECT_TRUE(deps.find(line + " \\\n") != std::string::npos || deps.ends_with(line + "\n")) << listed << " in\n"
                                                                                               << deps;
  }
  for (const std::string_view unlisted : {"quote", "a#b", "pipe"}) {
    EXPECT_EQ(deps.find(unlisted), std::string::npos) << unlisted << " in\n" << deps;
  }

  const std::string source = assets_test::read_file(out);
  // The quote is written as a three-digit octal escape, which ends before the "d"; a hexadecimal
  // one would take the "d" as another digit. The length counts the key's own bytes: 12 for "/sub
  // folder/" and 10 for the name make 22.
  EXPECT_NE(source.find("{std::string_view{\"/sub folder/quote\\042d.js\", 22}"), std::string::npos);
  EXPECT_NE(source.find("{std::string_view{\"/sub folder/a#b$c.js\", 20}"), std::string::npos);
  EXPECT_EQ(source.find("/pipe"), std::string::npos);
  EXPECT_EQ(source.find("/empty"), std::string::npos);
}

}  // namespace
