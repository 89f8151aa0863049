// The bridge between pages and host in the real engine: only our own pages, with the run's key, reach it.
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"

namespace {

using testing_support::Driver;
using testing_support::pump_for;
using testing_support::with_calls;
using namespace std::chrono_literals;
using nlohmann::json;

class Bridge : public testing::Test {
 protected:
  void SetUp() override {
    driver_ = Driver::start([this](shell::CommandCall call) {
      calls_.push_back(call.name + " from " + call.window->label());
      // "later" is answered from the main loop, after the message that carried it has been answered.
      if (call.name == "later") return held_.push_back(std::move(call.reply));
      if (call.name == "throws") throw std::runtime_error("boom");
      if (call.name == "throws anything") throw 42;
      std::move(call.reply).resolve("answered " + call.name);
    });
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
  }
  std::unique_ptr<Driver> driver_;
  std::vector<std::string> calls_;
  std::vector<shell::ReplyChannel> held_;
};

TEST_F(Bridge, OurPageReachesTheHandlerWithItsWindow) {
  auto answer = driver_->eval("main", with_calls("return await call('anything', { a: 1 });"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "answered anything");
  EXPECT_EQ(calls_, std::vector<std::string>{"anything from main"});
}

TEST_F(Bridge, CallsMadeTogetherShareOneMessageAndALateAnswerComesOnItsOwn) {
  // Answered with the message: the calls done by then, each under its id, in the order they were made.
  auto answers = driver_->eval("main", R"JS(
    window.__late = new Promise((resolve) =>
        window.addEventListener('lumavo:answer', (event) => resolve(event.detail), { once: true }));
    return JSON.parse(await window.__LUMAVO__.post(JSON.stringify([
      { id: 1, cmd: 'first', args: {} },
      { id: 2, cmd: 'later', args: {} },
      { id: 3, cmd: 'shell:nothing', args: {} },
      'not a call',
    ])));
  )JS");
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_EQ(*answers, json::parse(R"([
    {"id": 1, "ok": true, "value": "answered first"},
    {"id": 3, "ok": false, "value": "command shell:nothing not found"},
    {"id": null, "ok": false, "value": "bridge message is not a JSON object"}
  ])"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"first from main", "later from main"}));

  // Answered later: on its own, as a DOM event for our page.
  ASSERT_EQ(held_.size(), 1u);
  std::move(held_.front()).resolve("answered later");
  held_.clear();
  auto late = driver_->eval("main", "return await window.__late;");
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(*late, json::parse(R"({"id": 2, "ok": true, "value": "answered later"})"));
}

TEST_F(Bridge, CallsMadeTogetherThatCannotBeReadAreRefusedWithAnArray) {
  // A lone surrogate reaches the host as an escape no JSON reader accepts; calls made together still get
  // an array, whose one answer without an id refuses them all.
  auto answers = driver_->eval("main", R"JS(
    const text = JSON.stringify([{ id: 1, cmd: 'first', args: { s: '\ud800' } }, { id: 2, cmd: 'second', args: {} }]);
    const unreadable = JSON.parse(await window.__LUMAVO__.post(text));
    const unfinished = JSON.parse(await window.__LUMAVO__.post('  [{"id":1,"cmd":"first"'));
    const alone = JSON.parse(await window.__LUMAVO__.post('{"cmd":"first","args":{"s":"\\ud800"}}'));
    return { unreadable, unfinished, alone };
  )JS");
  ASSERT_TRUE(answers) << answers.error().message;
  const json refusal = {{"id", nullptr}, {"ok", false}, {"value", "bridge message is not JSON text"}};
  EXPECT_EQ(*answers, json({{"unreadable", {refusal}}, {"unfinished", {refusal}}, {"alone", refusal}}));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Bridge, AMessageNestedTooDeepIsRefusedAndTheProgramGoesOn) {
  // 200 KB whose id is nested 100,000 arrays deep once ended the program.
  auto answers = driver_->eval("main", with_calls(R"JS(
    const deep = (n) => '['.repeat(n) + ']'.repeat(n);
    const post = async (text) => JSON.parse(await window.__LUMAVO__.post(text));
    return {
      id: await post('{"id":' + deep(1e5) + ',"cmd":"greet","args":{"name":"x"}}'),
      args: await post('{"cmd":"greet","args":{"name":' + deep(1e5) + '}}'),
      together: await post('[{"id":1,"cmd":"greet","args":{"name":"x"}},' + deep(1e5) + ']'),
      notAnId: await post('{"id":[1],"cmd":"greet","args":{"name":"x"}}'),
      after: await settle(call('after', {})),
    };
  )JS"));
  ASSERT_TRUE(answers) << answers.error().message;
  const json too_deep = {
      {"id", nullptr}, {"ok", false}, {"value", "bridge message nests arrays and objects deeper than 128 levels"}};
  EXPECT_EQ(*answers,
            json({{"id", too_deep},
                  {"args", too_deep},
                  {"together", {too_deep}},
                  {"notAnId", {{"id", nullptr}, {"ok", false}, {"value", "a call's id is a number, a string or null"}}},
                  {"after", {{"ok", true}, {"value", "answered after"}}}}));
  EXPECT_EQ(calls_, std::vector<std::string>{"after from main"});
}

TEST_F(Bridge, AHandlerThatThrowsAnswersItsCallWithWhatItThrew) {
  auto answers = driver_->eval("main", with_calls(R"JS(
    return [await settle(call('throws', {})), await settle(call('throws anything', {})), await settle(call('after', {}))];
  )JS"));
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_EQ(*answers, json::parse(R"([
    {"ok": false, "value": "call `throws` failed: boom"},
    {"ok": false, "value": "call `throws anything` failed"},
    {"ok": true, "value": "answered after"}
  ])"));
}

TEST_F(Bridge, AForeignFrameIsRefused) {
  // A frame of another origin inside our page sees the handler, but not the page's bridge and its key: what
  // it posts is refused, and it cannot reach into the page that holds it.
  auto outcome = driver_->eval("main", R"JS(
    const frame = document.createElement('iframe');
    const probe = `<script>
      (async () => {
        const tried = [];
        try {
          const answer = JSON.parse(await window.webkit.messageHandlers.lumavo.postMessage(
              '{"cmd":"greet","args":{"name":"x"}}'));
          tried.push(answer.ok ? 'answered' : 'refused');
        } catch (e) { tried.push('no handler'); }
        tried.push(typeof window.__LUMAVO__);
        try { parent.__LUMAVO__.post('{"cmd":"greet","args":{}}'); tried.push('posted through the parent'); }
        catch (e) { tried.push('no parent'); }
        parent.postMessage(tried, '*');
      })();
    </scr` + `ipt>`;
    const report = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
    // A sandboxed frame has an origin of its own; frames elsewhere are not shown at all.
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = probe;
    document.body.appendChild(frame);
    return await report;
  )JS");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, json({"refused", "undefined", "no parent"}));
  pump_for(300ms);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Bridge, TheRunsKeyStaysOutOfThePagesReach) {
  // Page scripts can call the host, but cannot read the key to hand it to a frame that cannot: it is in no
  // property and no source text, and wrapping the handler's postMessage afterwards sees no message.
  auto outcome = driver_->eval("main", with_calls(R"JS(
    const shell = window.__LUMAVO__;
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.lumavo);
    const original = proto.postMessage;
    const seen = [];
    proto.postMessage = function (message) { seen.push(message); return original.call(this, message); };
    let answer;
    try { answer = await call('greet', { name: 'x' }); } finally { proto.postMessage = original; }
    const hex = /[0-9a-f]{32}/;
    return { answer, seen, names: Object.getOwnPropertyNames(shell), frozen: Object.isFrozen(shell),
             inSource: hex.test(String(shell.post)) || hex.test(document.documentElement.outerHTML) };
  )JS"));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, json({{"answer", "answered greet"},
                            {"seen", json::array()},
                            {"names", {"label", "post"}},
                            {"frozen", true},
                            {"inSource", false}}));
}

TEST_F(Bridge, MessagesWithoutTheRunsKeyAreRefused) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"another run's key", R"(0123456789abcdef0123456789abcdef{"cmd":"greet","args":{"name":"x"}})"},
      {"no key", R"({"cmd":"greet","args":{"name":"x"}})"},
      {"not an object", R"("greet")"},
      {"not JSON", R"(greet)"},
      {"calls made together, no key", R"([{"id":1,"cmd":"greet","args":{"name":"x"}}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = driver_->eval("main", "return JSON.parse(await window.webkit.messageHandlers.lumavo.postMessage(" +
                                            json(c.message).dump() + "));");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["ok"], false);
  }
  // A call that is not text is refused in the page.
  auto not_text =
      driver_->eval("main", "return await window.__LUMAVO__.post({ cmd: 'greet' }).then(() => 'sent', (e) => e.name);");
  ASSERT_TRUE(not_text) << not_text.error().message;
  EXPECT_EQ(*not_text, "TypeError");
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
