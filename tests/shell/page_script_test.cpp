// The page script the core writes, run by a real script engine (node) over a stand-in for an engine's channel.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/bridge/answer.hpp"
#include "shell/bridge/evaluations.hpp"
#include "shell/bridge/message.hpp"
#include "shell/bridge/page_script.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// Runs `program` with node and gives what it printed.
std::string run_node(const std::string& program) {
  char path[] = "/tmp/lumavo-page-script-XXXXXX.mjs";
  const int fd = ::mkstemps(path, 4);
  if (fd < 0) return "cannot make a temporary file";
  ::close(fd);
  std::ofstream(path) << program;
  std::string out;
  const std::string command = std::string("node ") + path;
  if (std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose); pipe) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  }
  std::remove(path);
  return out;
}

// The page script of an engine without a reply channel, run by a real script engine over a stand-in channel:
// each message goes with its number, and the host's answers and events, written by the host's own functions,
// come back through the channel's message events to the right call and listener.
TEST(BridgePageScript, WithoutAReplyChannelAnswersComeBackUnderTheirMessagesNumber) {
  const std::string origin = "lumavo://localhost";
  const std::string script =
      shell::bridge::page_script({.expression = "globalThis.fakeChannel", .replies = false}, origin, "main", kKey);
  const std::string record = shell::bridge::event_record("message", "hhhhh", R"({"poster":"测试.jpg"})", 3);
  const std::string host_posts =
      json::array({
                      json::parse(shell::bridge::reply_to_page(2, R"({"id":null,"ok":true,"value":"for b"})")),
                      json::parse(shell::bridge::to_page(shell::bridge::ToPage::event, record)),
                      json::parse(shell::bridge::reply_to_page(1, R"({"id":null,"ok":false,"value":"for a"})")),
                      json::parse(shell::bridge::reply_to_page(1, "again")),
                  })
          .dump();
  const std::string program =
      "globalThis.fakeChannel = new EventTarget();\n"
      "const sent = [];\n"
      "fakeChannel.postMessage = (text) => { sent.push(text); };\n"
      "globalThis.window = new EventTarget();\n"
      "globalThis.location = { origin: " +
      json(origin).dump() + " };\n" + script + R"JS(
const events = [];
window.addEventListener("lumavo:event", (event) => events.push(event.detail));
const shell = window.__LUMAVO__;
const a = shell.post('{"cmd":"a"}');
const b = shell.post('{"cmd":"b"}');
for (const data of )JS" +
      host_posts + R"JS() fakeChannel.dispatchEvent(Object.assign(new Event("message"), { data }));
console.log(JSON.stringify({ label: shell.label, sent, a: await a, b: await b, events,
                             refused: await shell.post({}).then(() => "sent", (e) => e.name) }));
)JS";
  const std::string out = run_node(program);
  const json result = json::parse(out, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(result.is_object()) << out;
  EXPECT_EQ(result["label"], "main");
  EXPECT_EQ(result["a"], R"({"id":null,"ok":false,"value":"for a"})");
  EXPECT_EQ(result["b"], R"({"id":null,"ok":true,"value":"for b"})");
  EXPECT_EQ(result["events"], json::array({json::parse(record)}));
  EXPECT_EQ(result["refused"], "TypeError");
  ASSERT_EQ(result["sent"].size(), 2u);
  for (const auto& [index, cmd] : {std::pair{0, "a"}, std::pair{1, "b"}}) {
    const std::string text = result["sent"][index].get<std::string>();
    auto numbered = shell::bridge::with_reply_number(text);
    ASSERT_TRUE(numbered) << text;
    EXPECT_EQ(numbered->number, static_cast<std::uint64_t>(index + 1));
    auto read = shell::bridge::read_message(numbered->message, kKey);
    ASSERT_TRUE(read.calls) << text;
    ASSERT_EQ(read.calls->size(), 1u);
    EXPECT_EQ(read.calls->front()->cmd, cmd);
  }
}

}  // namespace

namespace evaluation {

using Outcome = std::expected<json, shell::Error>;

// Script run for the host in a page whose engine does not wait for promises, run by a real script engine over
// a stand-in channel: each body's value or reason comes back as a message that settles its evaluation once.
TEST(BridgeEvaluations, ABodysValueOrReasonComesBackThroughTheChannel) {
  struct Case {
    const char* body;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"return 1 + 1;", json(2)},
      {"await new Promise((r) => setTimeout(r, 5)); return { lesson: [1, \"测试\"] };",
       json::parse(R"({"lesson":[1,"测试"]})")},
      {"const page = { title: undefined }; page.title;", json(nullptr)},  // no value returned: null
      {"await null; throw new Error(\"boom\");", std::unexpected(shell::Error{"Error: boom"})},
      {"const a = {}; a.self = a; return a;", std::unexpected(shell::Error{"TypeError: "})},
      {"return \"@ID@ @BODY@ }) // stays text\";", json("@ID@ @BODY@ }) // stays text")},
  };
  shell::bridge::Evaluations evaluations;
  std::vector<std::optional<Outcome>> got(cases.size());
  std::string scripts;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto started =
        evaluations.start("globalThis.fakeChannel", cases[i].body, [&got, i](Outcome o) { got[i] = std::move(o); });
    EXPECT_EQ(started.id, i + 1);
    scripts += started.script + "\n";
  }
  EXPECT_EQ(evaluations.waiting(), cases.size());
  const std::string program = "globalThis.fakeChannel = { sent: [], postMessage(text) { this.sent.push(text); } };\n" +
                              scripts + "setTimeout(() => console.log(JSON.stringify(fakeChannel.sent)), 50);\n";
  const std::string out = run_node(program);
  const json sent = json::parse(out, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(sent.is_array()) << out;
  ASSERT_EQ(sent.size(), cases.size()) << out;
  for (const auto& text : sent) {
    // A copy with another token, or the same one twice, settles nothing more.
    std::string forged = text.get<std::string>();
    forged[5] = forged[5] == '0' ? '1' : '0';
    EXPECT_TRUE(evaluations.settle(forged));
    EXPECT_TRUE(evaluations.settle(text.get<std::string>()));
    EXPECT_TRUE(evaluations.settle(text.get<std::string>()));
  }
  EXPECT_EQ(evaluations.waiting(), 0u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].body);
    ASSERT_TRUE(got[i].has_value());
    const Outcome& want = cases[i].expected;
    ASSERT_EQ(got[i]->has_value(), want.has_value())
        << (got[i]->has_value() ? got[i]->value().dump() : got[i]->error().message);
    if (want) {
      EXPECT_EQ(**got[i], *want);
    } else {
      EXPECT_TRUE(got[i]->error().message.starts_with(want.error().message)) << got[i]->error().message;
    }
  }
}

TEST(BridgeEvaluations, OtherMessagesFailuresAndAGoneWindow) {
  shell::bridge::Evaluations evaluations;
  std::vector<Outcome> got;
  auto record = [&got](Outcome o) { got.push_back(std::move(o)); };
  const auto first = evaluations.start("c", "return 1;", record);
  const auto second = evaluations.start("c", "return 2;", record);
  evaluations.start("c", "return 3;", record);
  // A bridge message, and evaluation-shaped text that names nothing, settle nothing.
  EXPECT_FALSE(evaluations.settle(std::string("1:") + std::string(kKey) + R"({"cmd":"a"})"));
  for (const char* text : {"eval:", "eval:short", "eval:0123456789abcdef0123456789abcdefnot json",
                           R"(eval:0123456789abcdef0123456789abcdef{"id":1,"ok":1})"}) {
    EXPECT_TRUE(evaluations.settle(text)) << text;
  }
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(evaluations.waiting(), 3u);
  evaluations.fail(second.id, shell::Error{"the engine ran no script"});
  evaluations.fail(second.id, shell::Error{"twice"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error().message, "the engine ran no script");
  EXPECT_NE(first.script, second.script);
  evaluations.abandon(shell::Error{"the window has gone"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].error().message, "the window has gone");
  EXPECT_EQ(got[2].error().message, "the window has gone");
  EXPECT_EQ(evaluations.waiting(), 0u);
}

}  // namespace evaluation
