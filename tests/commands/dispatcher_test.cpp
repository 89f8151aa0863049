// The dispatcher: name matching, reading text arguments, replies, and the events of the window-only commands.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "support.hpp"

namespace {

using lumavo_test::call;
using lumavo_test::Desktop;
using lumavo_test::Emission;
using lumavo_test::error;
using lumavo_test::FakeWindow;
using lumavo_test::ok;
using nlohmann::json;

// The reply text after the greeted name. It is a view, so the uses below wrap it in std::string
// before joining it to other text.
constexpr std::string_view greeting_end = "! You've been greeted from the native host.";

std::string invalid_name(std::string_view found) {
  // `found` carries both the kind and, where there is one, the value in backquotes: "integer `5`"
  // gives "invalid type: integer `5`, expected a borrowed string". For null, a sequence or a map
  // the kind stands alone.
  return "invalid args `name` for command `greet`: invalid type: " + std::string(found) +
         ", expected a borrowed string";
}

// One row of the table below: a call and what must come of it. The name and the expected reply are
// std::string because some rows hold a NUL byte in the middle.
struct DispatchCase {
  std::string name;
  std::string args;      // JSON text, parsed as the shell would, so numbers keep the form they were written in
  std::string expected;  // ok(…) or error(…)
  // How many events the desktop must have recorded once the call is answered; 0 also proves that a
  // refused call emitted nothing.
  std::size_t emissions;
};

TEST(Dispatcher, AnswersEachCallOnceWithTheExpectedReply) {
  // One text serves three situations: the key is absent, it is spelled with another case, or the
  // arguments are no object at all (an array, a string, null).
  const std::string missing_name = "invalid args `name` for command `greet`: command greet missing required key name";
  // Rows with a NUL give their length, since a plain literal would end there: "command greet\0 not
  // found" is 8 + 5 + 1 + 10 = 24 bytes. The large numbers sit on both sides of a limit:
  // 18446744073709551615 still fits an unsigned 64-bit integer, while one more is parsed as
  // floating point and reported in that form. The same happens one below -9223372036854775808.
  const std::vector<DispatchCase> cases = {
      // Names match exactly, byte for byte.
      {"Greet", R"({"name":"World"})", error("command Greet not found"), 0},
      {"greet ", R"({"name":"World"})", error("command greet  not found"), 0},
      {"", R"({})", error("command  not found"), 0},
      {std::string("greet\0", 6), R"({"name":"World"})", error(std::string("command greet\0 not found", 24)), 0},
      {"send_messages", R"({})", error("command send_messages not found"), 0},
      {"notify_refresh_data", R"({})", error("command notify_refresh_data not found"), 0},
      // greet's text argument, by kind of value found.
      {"greet", R"({"name":"World"})", ok("Hello, World" + std::string(greeting_end)), 0},
      {"greet", R"({"name":"世界"})", ok("Hello, 世界" + std::string(greeting_end)), 0},
      {"greet", R"({"name":""})", ok("Hello, " + std::string(greeting_end)), 0},
      {"greet", R"({"name":" a\"b\n "})", ok("Hello,  a\"b\n " + std::string(greeting_end)), 0},
      {"greet", R"({"name":"World","extra":[1,2]})", ok("Hello, World" + std::string(greeting_end)), 0},
      {"greet", R"({})", error(missing_name), 0},
      {"greet", R"({"Name":"World"})", error(missing_name), 0},
      {"greet", R"(["World"])", error(missing_name), 0},
      {"greet", R"("World")", error(missing_name), 0},
      {"greet", R"(null)", error(missing_name), 0},
      {"greet", R"({"name":5})", error(invalid_name("integer `5`")), 0},
      {"greet", R"({"name":-3})", error(invalid_name("integer `-3`")), 0},
      {"greet", R"({"name":-0})", error(invalid_name("integer `0`")), 0},
      {"greet", R"({"name":18446744073709551615})", error(invalid_name("integer `18446744073709551615`")), 0},
      {"greet", R"({"name":-9223372036854775808})", error(invalid_name("integer `-9223372036854775808`")), 0},
      {"greet", R"({"name":null})", error(invalid_name("unit value")), 0},
      {"greet", R"({"name":true})", error(invalid_name("boolean `true`")), 0},
      {"greet", R"({"name":false})", error(invalid_name("boolean `false`")), 0},
      {"greet", R"({"name":1.5})", error(invalid_name("floating point `1.5`")), 0},
      {"greet", R"({"name":5.0})", error(invalid_name("floating point `5.0`")), 0},
      {"greet", R"({"name":1e3})", error(invalid_name("floating point `1000.0`")), 0},
      {"greet", R"({"name":-2.5E-7})", error(invalid_name("floating point `-2.5e-07`")), 0},
      {"greet", R"({"name":18446744073709551616})", error(invalid_name("floating point `1.8446744073709552e+19`")), 0},
      {"greet", R"({"name":-9223372036854775809})", error(invalid_name("floating point `-9.223372036854776e+18`")), 0},
      {"greet", R"({"name":[]})", error(invalid_name("sequence")), 0},
      {"greet", R"({"name":["World"]})", error(invalid_name("sequence")), 0},
      {"greet", R"({"name":{}})", error(invalid_name("map")), 0},
      // operate_video reads videoName first and stops at the first bad argument.
      {"operate_video", R"({})",
       error("invalid args `videoName` for command `operate_video`: command operate_video missing required key "
             "videoName"),
       0},
      {"operate_video", R"({"posterName":7})",
       error("invalid args `videoName` for command `operate_video`: command operate_video missing required key "
             "videoName"),
       0},
      {"operate_video", R"({"videoName":"intro.mp4"})",
       error("invalid args `posterName` for command `operate_video`: command operate_video missing required key "
             "posterName"),
       0},
      {"operate_video", R"({"videoName":1,"posterName":2})",
       error("invalid args `videoName` for command `operate_video`: invalid type: integer `1`, expected a borrowed "
             "string"),
       0},
      {"operate_video", R"({"videoName":"intro.mp4","posterName":null})",
       error("invalid args `posterName` for command `operate_video`: invalid type: unit value, expected a borrowed "
             "string"),
       0},
      // The window-only commands take no arguments and ignore whatever is passed.
      {"send_message", R"({"videoName":"x","unused":[1]})", ok(nullptr), 1},
      {"send_message", R"([1,2])", ok(nullptr), 1},
      {"notify_refresh_datas", R"("anything")", ok(nullptr), 1},
      {"notify_refresh_datas", R"(null)", ok(nullptr), 1},
  };

  // The folder need not exist, because the operate_video rows all fail on their arguments before a
  // tool would be started.
  const auto handler = host::make_dispatcher({.videos_dir = "/nonexistent/videos/"});
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE("command '" + c.name + "' with " + c.args);
    // A fresh desktop for each row, so the count of emissions belongs to this call alone.
    auto desktop = std::make_shared<Desktop>();
    // send_message needs the player window `hhhhh` to be open; without this line its rows would be
    // answered with an error.
    desktop->open.insert("hhhhh");
    const auto answers = call(handler, c.name, json::parse(c.args), std::make_shared<FakeWindow>(desktop, "main"));
    // Stops the test before answers[0] is read from an empty list, and catches a second answer to
    // the same call.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.expected);
    EXPECT_EQ(desktop->emitted.size(), c.emissions);
  }
}

TEST(Dispatcher, ReadTextArgReturnsTheMemberText) {
  EXPECT_EQ(host::read_text_arg(json{{"k", "v"}, {"other", 1}}, "cmd", "k"), "v");
  // The command and key in the message are the ones passed in, so the same reader serves every
  // text argument; "cmd" need not be a real command.
  EXPECT_EQ(host::read_text_arg(json{{"k", 1}}, "cmd", "k"),
            std::unexpected(shell::Error{"invalid args `k` for command `cmd`: invalid type: integer `1`, expected a "
                                         "borrowed string"}));
}

// greet answers from its arguments alone. The other two emit through a window, so a null one must
// become an error reply rather than a crash.
TEST(Dispatcher, GreetNeedsNoCallingWindowButTheOthersDo) {
  const auto handler = host::make_dispatcher({.videos_dir = "/nonexistent/videos/"});
  EXPECT_EQ(call(handler, "greet", json{{"name", "A"}}, nullptr),
            std::vector{ok("Hello, A" + std::string(greeting_end))});
  for (const std::string name : {"send_message", "notify_refresh_datas"}) {
    EXPECT_EQ(call(handler, name, json::object(), nullptr),
              std::vector{error("command `" + name + "` was called without a calling window")});
  }
}

// googletest builds a new fixture for each test, so each starts with its own desktop, on which
// `hhhhh` is not open until the test inserts it.
struct SendMessage : testing::Test {
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  shell::CommandHandler handler = host::make_dispatcher({.videos_dir = "/nonexistent/videos/"});
  // `label` names the window that makes the call, which is not necessarily the one the event is
  // emitted from.
  std::vector<std::string> send_from(const std::string& label) {
    return call(handler, "send_message", json::object(), std::make_shared<FakeWindow>(desktop, label));
  }
};

TEST_F(SendMessage, EmitsTheTestPairFromThePlayerWindowWhicheverWindowCalls) {
  desktop->open.insert("hhhhh");
  // The emitting window is `hhhhh` even when `main` calls. The payload is compared as text, so the
  // order of its members counts as well.
  const Emission expected{"hhhhh", "message", R"({"poster":"测试.jpg","video_url":"测试.mp4"})"};

  EXPECT_EQ(send_from("main"), std::vector{ok(nullptr)});
  EXPECT_EQ(desktop->emitted, std::vector{expected});

  // The desktop keeps adding to its list; without clearing it, the second comparison would see two
  // emissions.
  desktop->emitted.clear();
  EXPECT_EQ(send_from("hhhhh"), std::vector{ok(nullptr)});
  EXPECT_EQ(desktop->emitted, std::vector{expected});
}

TEST_F(SendMessage, FailsWithoutEmittingWhenThePlayerWindowIsClosed) {
  // Nothing was inserted into `open`, so the lookup of the player window fails and the calling
  // window is not used in its place.
  EXPECT_EQ(send_from("main"), std::vector{error("the player window `hhhhh` is not open")});
  EXPECT_TRUE(desktop->emitted.empty());
}

TEST_F(SendMessage, FailsWhenTheEmissionFails) {
  desktop->open.insert("hhhhh");
  // Makes the emission report this text, which the reply repeats after naming the event and the
  // window.
  desktop->emit_error = "the page is gone";
  EXPECT_EQ(send_from("main"), std::vector{error("could not emit `message` from window `hhhhh`: the page is gone")});
}

TEST(NotifyRefreshDatas, EmitsFromTheCallingWindow) {
  const auto handler = host::make_dispatcher({.videos_dir = "/nonexistent/videos/"});
  // Both labels are tried because this command emits from its caller, unlike send_message: called
  // from `main`, the event must carry `main` although `hhhhh` is open too.
  for (const std::string label : {"main", "hhhhh"}) {
    SCOPED_TRACE(label);
    auto desktop = std::make_shared<Desktop>();
    desktop->open.insert("hhhhh");
    EXPECT_EQ(call(handler, "notify_refresh_datas", json::object(), std::make_shared<FakeWindow>(desktop, label)),
              std::vector{ok(nullptr)});
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments.
    EXPECT_EQ(desktop->emitted, (std::vector<Emission>{{label, "refreshdata", "重新刷新数据"}}));
  }
}

TEST(NotifyRefreshDatas, FailsWhenTheEmissionFails) {
  auto desktop = std::make_shared<Desktop>();
  desktop->emit_error = "no such listener";
  // Default settings are enough here, since this command uses no folder.
  EXPECT_EQ(call(host::make_dispatcher({}), "notify_refresh_datas", json::object(),
                 std::make_shared<FakeWindow>(desktop, "main")),
            std::vector{error("could not emit `refreshdata` from window `main`: no such listener")});
}

TEST(Replies, EventsAreHandedOverBeforeTheAnswer) {
  auto desktop = std::make_shared<Desktop>();
  std::vector<std::size_t> emitted_at_answer;
  // The handler is called directly, with a reply channel that notes how many events exist at the
  // moment of the answer. An answer given before the emission would note 0 instead of 1.
  host::make_dispatcher({})(shell::CommandCall{
      "notify_refresh_datas", json::object(), std::make_shared<FakeWindow>(desktop, "main"),
      shell::ReplyChannel([&](shell::Outcome) { emitted_at_answer.push_back(desktop->emitted.size()); })});
  EXPECT_EQ(emitted_at_answer, std::vector<std::size_t>{1});
}

TEST(Replies, ABodyThatThrowsStillGetsExactlyOneAnswer) {
  auto desktop = std::make_shared<Desktop>();
  desktop->open.insert("hhhhh");
  // Emitting now throws instead of returning an error. The dispatcher has to turn the exception
  // into a reply, and the channel, which answers by itself when dropped, must not add a second
  // one.
  desktop->emit_throws = true;
  const auto handler = host::make_dispatcher({});
  for (const std::string name : {"notify_refresh_datas", "send_message"}) {
    EXPECT_EQ(call(handler, name, json::object(), std::make_shared<FakeWindow>(desktop, "main")),
              std::vector{error("command `" + name + "` failed: the window went away")});
  }
  // The dispatcher keeps working afterwards.
  desktop->emit_throws = false;
  // Uses the same handler that has just met two exceptions, so state left behind by them would
  // show here.
  EXPECT_EQ(call(handler, "notify_refresh_datas", json::object(), std::make_shared<FakeWindow>(desktop, "main")),
            std::vector{ok(nullptr)});
}

TEST(Replies, ADroppedChannelAnswersOnceWithAnError) {
  // Declared outside the block because the channel answers from its destructor, at the closing
  // brace, and the callback writes here.
  std::vector<std::string> answers;
  {
    shell::ReplyChannel channel([&](const shell::Outcome& o) { answers.push_back(lumavo_test::describe(o)); });
    shell::ReplyChannel moved = std::move(channel);  // the moved-from channel must not answer as well
  }
  ASSERT_EQ(answers.size(), 1u);
  // Pins down just the kind of answer, a rejection with a text, and leaves the wording open.
  EXPECT_TRUE(answers[0].starts_with("rejected \"")) << answers[0];

  answers.clear();
  {
    shell::ReplyChannel channel([&](const shell::Outcome& o) { answers.push_back(lumavo_test::describe(o)); });
    // resolve is called on an rvalue, which uses the channel up. Its destructor then runs at the
    // end of the block and must stay silent, so the list is compared after that point.
    std::move(channel).resolve("done");
  }
  EXPECT_EQ(answers, std::vector{ok("done")});
}

}  // namespace
