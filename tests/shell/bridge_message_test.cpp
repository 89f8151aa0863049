// Reading the bridge's messages and writing its answers: nothing here may walk a value recursively as
// deep as a page can nest it.
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "shell/bridge.hpp"

namespace {

using nlohmann::json;
using shell::bridge::kMaxDepth;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

std::string nested(int depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "0";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

std::string with_key(std::string_view text) { return std::string(kKey) + std::string(text); }

TEST(BridgeMessage, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
  const std::string too_deep =
      fmt::format("bridge message nests arrays and objects deeper than {} levels", kMaxDepth);
  struct Case {
    std::string name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"arrays at the limit", nested(kMaxDepth), true},
      {"arrays one past", nested(kMaxDepth + 1), false},
      {"objects at the limit", nested(kMaxDepth, R"({"a":)", "}"), true},
      {"objects one past", nested(kMaxDepth + 1, R"({"a":)", "}"), false},
      // One call whose id is nested 100,000 arrays deep: 200 KB that once crashed the program.
      {"an id 100,000 deep", R"({"id":)" + nested(100'000) + R"(,"cmd":"greet","args":{"name":"x"}})", false},
      {"arguments 100,000 deep", R"({"cmd":"greet","args":{"name":)" + nested(100'000, R"({"x":)", "}") + "}}",
       false},
      {"calls made together, one too deep", "[" + nested(kMaxDepth) + "]", false},
      {"deep, and unfinished", nested(100'000).substr(0, 100'000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = shell::bridge::open_message(with_key(c.text), kKey);
    EXPECT_EQ(message.has_value(), c.read);
    if (!c.read && !message) {
      EXPECT_EQ(message.error().message, too_deep);
    }
  }
}

TEST(BridgeMessage, RefusalsNameWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"greet"})", "bridge message without the run's key"},
      {with_key(R"({"cmd":"greet","args":{"name":"\ud800"}})"), "bridge message is not JSON text"},
      {with_key(R"([{"id":1,"cmd":"greet","args":{"name":"\ud800"}}])"), "bridge message is not JSON text"},
      {with_key("[{"), "bridge message is not JSON text"},
      {with_key(""), "bridge message is not JSON text"},
      {with_key(R"("greet")"), "bridge message is not a JSON object"},
  };
  for (const auto& [text, error] : cases) {
    auto message = shell::bridge::open_message(text, kKey);
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error().message, error) << text;
  }
}

TEST(BridgeMessage, CallsMadeTogetherAreKnownByTheirTextAlone) {
  const std::pair<std::string, bool> cases[] = {
      {with_key("["), true},
      {with_key(" \n\t\r[{\"id\":1"), true},
      {with_key(R"([{"id":1,"cmd":"a","args":{"s":"\ud800"}}])"), true},
      {with_key(R"({"cmd":"a"})"), false},
      {with_key(""), false},
      {with_key("x["), false},
      {"[" + std::string(kKey), false},  // without the key in front: not our page's
  };
  for (const auto& [text, together] : cases) {
    EXPECT_EQ(shell::bridge::made_together(text, kKey), together) << text;
  }
}

TEST(BridgeMessage, AnIdIsANumberAStringOrNull) {
  const std::pair<json, bool> ids[] = {
      {1, true}, {-2.5, true}, {"call-1", true}, {nullptr, true},
      {json::array({1}), false}, {json::object({{"a", 1}}), false}, {true, false},
  };
  for (const auto& [id, kept] : ids) {
    auto call = shell::bridge::read_call({{"id", id}, {"cmd", "greet"}, {"args", {{"name", "x"}}}});
    ASSERT_EQ(call.has_value(), kept) << id.dump();
    if (kept) {
      EXPECT_EQ(call->id, id);
      EXPECT_EQ(call->cmd, "greet");
      EXPECT_EQ(call->args, json({{"name", "x"}}));
    } else {
      EXPECT_EQ(call.error().message, "a call's id is a number, a string or null");
    }
  }
  auto without = shell::bridge::read_call({{"cmd", "greet"}});
  ASSERT_TRUE(without);
  EXPECT_EQ(without->id, nullptr);
  EXPECT_EQ(without->args, json::object());
}

TEST(BridgeMessage, TheDeepestMessageReadMakesAnAnswer) {
  // The value of a call at the limit travels back in its answer.
  auto message = shell::bridge::open_message(with_key(R"({"cmd":"echo","args":)" + nested(kMaxDepth - 1) + "}"), kKey);
  ASSERT_TRUE(message) << message.error().message;
  auto call = shell::bridge::read_call(std::move(*message));
  ASSERT_TRUE(call) << call.error().message;
  const std::string answer = shell::bridge::envelope(call->id, shell::Outcome(call->args));
  EXPECT_EQ(answer, R"({"id":null,"ok":true,"value":)" + nested(kMaxDepth - 1) + "}");
}

}  // namespace
