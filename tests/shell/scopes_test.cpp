// The scope checks with scopes that admit something (the application's own admit nothing): what they let
// through, and what they refuse however it is written.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "shell/scopes.hpp"
#include "shell/utf8_path.hpp"

namespace {

// An absolute path on this system: rooted at "C:/" on Windows, where "/" alone is no root.
#ifdef _WIN32
constexpr std::string_view kRoot = "C:/";
#else
constexpr std::string_view kRoot = "/";
#endif

// Checks that paths are compared by whole components after "." and ".." are resolved, and not as
// text.
TEST(Scopes, PathsInsideAnAllowedFolderOnly) {
  const auto rooted = [](std::string_view below) { return std::string(kRoot) + std::string(below); };
  shell::Scopes scopes;
  // With and without the trailing separator; names are UTF-8, whatever the system's code page.
  scopes.file_system = {shell::path_of(rooted("srv/lumavo/data")), shell::path_of(rooted("srv/lumavo/cache/")),
                        shell::path_of(rooted("课程"))};
  // "data/../../lumavo/database" resolves to srv/lumavo/database. That begins with the same
  // letters as the allowed srv/lumavo/data but is a different folder, so a plain prefix test would
  // let it through. "data/./a/../b.txt" resolves to data/b.txt and stays inside. Relative paths
  // are refused even when they name an allowed folder's last part.
  std::vector<std::pair<std::string, bool>> cases = {
      {rooted("srv/lumavo/data/notes.txt"), true},
      {rooted("srv/lumavo/data"), true},
      {rooted("srv/lumavo/data/"), true},
      {rooted("srv/lumavo/data/./a/../b.txt"), true},
      {rooted("srv/lumavo/cache/x"), true},
      {rooted("srv/lumavo/cache"), true},
      {rooted("课程/第一课.mp4"), true},
      {rooted("srv/lumavo/data/../secret"), false},
      {rooted("srv/lumavo/data/../../lumavo/database"), false},
      {rooted("srv/lumavo/database"), false},
      {rooted("srv/lumavo"), false},
      {rooted("课外/第一课.mp4"), false},  // another name of the same length
      {std::string(kRoot), false},
      {"data/notes.txt", false},
      {"../data/notes.txt", false},
      {"", false},
  };
#ifdef _WIN32
  cases.insert(cases.end(), {{"C:\\srv\\lumavo\\data\\notes.txt", true},
                             {"\\srv\\lumavo\\data\\notes.txt", false},  // no drive: relative to the current one
                             {"D:/srv/lumavo/data/notes.txt", false}});
#endif
  for (const auto& [path, allowed] : cases) {
    auto answer = shell::allow_path(scopes, path);
    EXPECT_EQ(answer.has_value(), allowed) << path;
    // error() may be read only when there is no value, so a path that was wrongly let through is
    // reported once above and skipped here. The message quotes the path as it was given, before
    // any ".." is resolved.
    if (!allowed && !answer) {
      EXPECT_EQ(answer.error().message, "path `" + path + "` is not allowed by the file-system scope");
    }
  }
  // Default scopes admit nothing, not even a path that was allowed above.
  EXPECT_FALSE(shell::allow_path(shell::Scopes{}, rooted("srv/lumavo/data/notes.txt")));
}

TEST(Scopes, AddressesOfAnAllowedOriginOnly) {
  shell::Scopes scopes;
  // An entry is an origin: scheme, host and port together. The second one names no port and so
  // stands for port 80.
  scopes.http = {"https://lessons.example:843", "http://localhost"};
  const std::pair<std::string, bool> cases[] = {
      {"https://lessons.example:843/getAllLessons", true},
      {"https://LESSONS.example:843/", true},
      {"http://localhost/x", true},
      {"http://localhost:80/x", true},
      {"https://lessons.example/getAllLessons", false},
      {"http://lessons.example:843/", false},
      {"https://lessons.example:8430/", false},
      {"https://lessons.example:843evil/", false},
      {"https://lessons.example.evil:843/", false},
      {"https://evil@lessons.example.evil:843/", false},
      {"http://localhost:8080/", false},
      {"https://localhost/", false},
      {"not an address", false},
  };
  for (const auto& [address, allowed] : cases) {
    EXPECT_EQ(shell::allow_address(scopes, address).has_value(), allowed) << address;
  }
}

TEST(Scopes, ProgramsByNameAndValuesByTheOpenRule) {
  shell::Scopes scopes;
  scopes.shell_programs = {"ffmpeg"};
  // After the scheme the rule wants one word character and then at least one more character.
  // "mailto:ab" matches with "a" and "b"; "mailto:a" leaves nothing for the final `.+` and is
  // refused.
  scopes.open_rule = std::make_shared<const re2::RE2>(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  EXPECT_TRUE(shell::allow_program(scopes, "ffmpeg"));
  // A program must match its entry exactly: a full path, other letter case or a trailing space is
  // a different name.
  for (const char* program : {"/usr/bin/ffmpeg", "FFMPEG", "ffmpeg ", ""}) {
    EXPECT_FALSE(shell::allow_program(scopes, program)) << program;
  }
  for (const char* value : {"mailto:ab", "tel:12", "https://lessons.example/x"})
    EXPECT_TRUE(shell::allow_open(scopes, value)) << value;
  for (const char* value : {"mailto:a", "/etc/passwd", "file:///etc/passwd", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(shell::allow_open(scopes, value)) << value;
  }
  // Without a rule, values the rule above accepts are refused too.
  EXPECT_FALSE(shell::allow_open(shell::Scopes{}, "mailto:ab"));
}

}  // namespace
