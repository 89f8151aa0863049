// Reading the bridge's messages and writing its answers: nothing here may walk a value recursively as
// deep as a page can nest it.
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "shell/bridge/answer.hpp"
#include "shell/bridge/message.hpp"
#include "shell/bridge/page_script.hpp"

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
  const std::string too_deep = fmt::format("bridge message nests arrays and objects deeper than {} levels", kMaxDepth);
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
      {"arguments 100,000 deep", R"({"cmd":"greet","args":{"name":)" + nested(100'000, R"({"x":)", "}") + "}}", false},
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
    EXPECT_EQ(shell::bridge::is_batch(text, kKey), together) << text;
  }
}

TEST(BridgeMessage, AnIdIsANumberAStringOrNull) {
  const std::pair<json, bool> ids[] = {
      {1, true},
      {-2.5, true},
      {"call-1", true},
      {nullptr, true},
      {json::array({1}), false},
      {json::object({{"a", 1}}), false},
      {true, false},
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

TEST(BridgeMessage, OneReaderGivesEachCallOrTheRefusalOfTheWhole) {
  struct Case {
    std::string name;
    std::string text;
    bool together;
    std::vector<std::string> calls;  // each call's command, or "refused: " and why
    std::string refusal;             // of the whole message, if refused
  };
  const Case cases[] = {
      {"one call", with_key(R"({"cmd":"greet","args":{"name":"x"}})"), false, {"greet"}, ""},
      {"calls made together",
       with_key(R"([{"id":1,"cmd":"a"},"no call",{"id":2}])"),
       true,
       {"a", "refused: bridge message is not a JSON object", "refused: bridge message without a command"},
       ""},
      {"one call without a command", with_key(R"({"id":3})"), false, {"refused: bridge message without a command"}, ""},
      {"unreadable, made together",
       with_key(R"([{"id":1,"cmd":"a","args":{"s":"\ud800"}}])"),
       true,
       {},
       "bridge message is not JSON text"},
      {"without the key", R"([{"id":1,"cmd":"a"}])", false, {}, "bridge message without the run's key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = shell::bridge::read_message(c.text, kKey);
    EXPECT_EQ(read.batch, c.together);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(read.calls);
      EXPECT_EQ(read.calls.error().message, c.refusal);
      continue;
    }
    ASSERT_TRUE(read.calls) << read.calls.error().message;
    std::vector<std::string> seen;
    for (const auto& call : *read.calls) seen.push_back(call ? call->cmd : "refused: " + call.error().message);
    EXPECT_EQ(seen, c.calls);
  }
}

TEST(BridgeMessage, AReplyNumberGoesInFrontOfTheMessage) {
  const std::string message = with_key(R"({"cmd":"greet"})");
  const std::string sent = "17:" + message;
  auto numbered = shell::bridge::with_reply_number(sent);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->number, 17u);
  EXPECT_EQ(numbered->message, message);
  for (const std::string& text : {message, std::string(":") + message, "17" + message, std::string("x:"),
                                  std::string("-1:a"), std::string("99999999999999999999:a")}) {
    EXPECT_FALSE(shell::bridge::with_reply_number(text)) << text;
  }
  EXPECT_EQ(json::parse(shell::bridge::reply_to_page(17, "{\"id\":null}")),
            json({{"reply", 17}, {"text", "{\"id\":null}"}}));
}

TEST(BridgeMessage, WhatTheHostHandsThePageIsOneValue) {
  const std::string record = shell::bridge::event_record("message", "main", R"({"poster":"测试.jpg"})", 4);
  EXPECT_EQ(
      json::parse(shell::bridge::to_page(shell::bridge::ToPage::event, record)),
      json({{"event",
             {{"event", "message"}, {"windowLabel", "main"}, {"payload", R"({"poster":"测试.jpg"})"}, {"id", 4}}}}));
  const std::string answer = shell::bridge::envelope(1, shell::Outcome(nullptr));
  EXPECT_EQ(json::parse(shell::bridge::to_page(shell::bridge::ToPage::answer, answer)),
            json({{"answer", {{"id", 1}, {"ok", true}, {"value", nullptr}}}}));
}

}  // namespace
