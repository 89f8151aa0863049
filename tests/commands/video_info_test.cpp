// The JSON text of a VideoInfo: member order, and exactly which characters are escaped and how.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/video_info.hpp"

namespace {

TEST(VideoInfoJson, IsCompactWithPosterFirst) {
  // Compared as text and not as parsed JSON, because parsing would hide the member order and any
  // added spaces.
  EXPECT_EQ(host::to_json({.poster = "intro.jpg", .video_url = "intro.mp4"}),
            R"({"poster":"intro.jpg","video_url":"intro.mp4"})");
  EXPECT_EQ(host::to_json({}), R"({"poster":"","video_url":""})");
}

TEST(VideoInfoJson, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string text, escaped;
  };
  const std::vector<Case> cases = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\b", R"(\b)"},
      {"\f", R"(\f)"},
      {"\n", R"(\n)"},
      {"\r", R"(\r)"},
      {"\t", R"(\t)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x01", R"(\u0001)"},
      {"\x0b", R"(\u000b)"},
      {"\x1f", R"(\u001f)"},
      {"\x7f", "\x7f"},
      {"/", "/"},
      {"测试.jpg", "测试.jpg"},
      {"😀", "😀"},
      {"\xff\xfe", "\xff\xfe"},  // not UTF-8: copied, not refused
      {"a\"b\\c\nd\x1e", R"(a\"b\\c\nd\u001e)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // Each member is tried with the other left plain, so escaping missed in just one of them shows
    // up.
    EXPECT_EQ(host::to_json({.poster = c.text, .video_url = "v"}),
              R"({"poster":")" + c.escaped + R"(","video_url":"v"})");
    EXPECT_EQ(host::to_json({.poster = "p", .video_url = c.text}),
              R"({"poster":"p","video_url":")" + c.escaped + R"("})");
  }
}

TEST(VideoInfoJson, ReadsBackAsTheSameTextForEveryAsciiCharacter) {
  // Stops before 0x80, since a lone byte from there on is not valid UTF-8 and the parser would
  // refuse it.
  for (int c = 0; c < 0x80; ++c) {
    const std::string text = std::string("<") + static_cast<char>(c) + ">";
    SCOPED_TRACE(c);
    // The second member is the text doubled, "<A><A>" beside "<A>", so swapped members would not
    // pass.
    const auto parsed = nlohmann::json::parse(host::to_json({.poster = text, .video_url = text + text}));
    EXPECT_EQ(parsed.at("poster"), text);
    EXPECT_EQ(parsed.at("video_url"), text + text);
  }
}

}  // namespace
