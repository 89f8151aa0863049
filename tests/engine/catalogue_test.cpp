// The lesson catalogue page in the real engine against a real HTTPS catalogue server.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/harness/driver.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/servers.hpp"

namespace {

using testing_support::Driver;
using testing_support::json_answer;
using testing_support::lesson;
using testing_support::pump_for;
using testing_support::pump_until;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kCards = testing_support::kCardsJs;

class Catalogue : public testing::Test {
 protected:
  void SetUp() override {
    servers_ = testing_support::Servers::start(/*with_content=*/false);
    ASSERT_TRUE(servers_.catalogue);
  }

  // Starts the program with these answers queued for the catalogue requests, and waits for the first load.
  void start(std::vector<sample::Answer> answers) {
    servers_.catalogue->queue_answers(std::move(answers));
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
    ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() >= 1; }, 20s));
  }

  json descriptions() {
    auto texts = driver_->eval("main", fmt::format("return [...{}].map((c) => c.querySelector('.description').textContent);", kCards));
    EXPECT_TRUE(texts) << texts.error();
    return texts ? *texts : json();
  }

  bool wait_cards(std::size_t n) { return driver_->wait_for("main", fmt::format("{}.length === {}", kCards, n), 10s); }

  void refresh(std::string_view from = "main") {
    std::size_t before = servers_.catalogue->catalogue_requests();
    ASSERT_TRUE(driver_->app().emit(from, "refreshdata", "重新刷新数据"));
    if (from == "main") {
      ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() > before; }, 10s));
    }
  }

  testing_support::Servers servers_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(Catalogue, FiveLessonsFillTwoRowsInAnswerOrder) {
  auto& s = *servers_.catalogue;
  json lessons = json::array();
  for (int i = 5; i >= 1; --i) lessons.push_back(lesson(s, i, fmt::format("第{}课 lesson {}", i, i)));
  start({json_answer(lessons)});
  ASSERT_TRUE(wait_cards(5));
  EXPECT_EQ(descriptions(), json({"第5课 lesson 5", "第4课 lesson 4", "第3课 lesson 3", "第2课 lesson 2", "第1课 lesson 1"}));
  auto rows = driver_->eval("main", fmt::format("return [...{}].map((c) => Math.round(c.getBoundingClientRect().top));", kCards));
  ASSERT_TRUE(rows) << rows.error();
  const auto& top = *rows;
  EXPECT_TRUE(top[0] == top[1] && top[1] == top[2] && top[2] == top[3]) << top;
  EXPECT_GT(top[4].get<int>(), top[3].get<int>());
  auto look = driver_->eval("main", fmt::format(R"JS(
    const card = {}[0];
    const style = getComputedStyle(card);
    const badge = card.querySelector('.player');
    const before = getComputedStyle(badge, '::before');
    const c = card.getBoundingClientRect(), b = badge.getBoundingClientRect(), img = card.querySelector('img').getBoundingClientRect();
    return {{ display: style.display, direction: style.flexDirection, border: style.borderTopColor,
             badgeTop: Math.round(b.top - c.top), badgeCentred: Math.abs((b.left + b.width / 2) - (c.left + c.width / 2)) < 1,
             badgeSize: [b.width, b.height], ring: getComputedStyle(badge).borderRadius,
             triangle: before.borderLeftWidth, aspect: getComputedStyle(card.querySelector('img')).aspectRatio,
             ratio: Math.abs(img.width / img.height - 2) < 0.05 }};
  )JS", kCards));
  ASSERT_TRUE(look) << look.error();
  EXPECT_EQ((*look)["display"], "flex");
  EXPECT_EQ((*look)["direction"], "column");
  EXPECT_EQ((*look)["border"], "rgb(30, 159, 255)");
  EXPECT_EQ((*look)["badgeTop"], 21);  // 20 px below the card's border edge, inside its 1 px border
  EXPECT_EQ((*look)["badgeCentred"], true);
  EXPECT_EQ((*look)["badgeSize"], json({54, 54}));
  EXPECT_EQ((*look)["ring"], "50%");
  EXPECT_EQ((*look)["triangle"], "15px");
  EXPECT_EQ((*look)["aspect"], "2 / 1");
  EXPECT_EQ((*look)["ratio"], true);
}

TEST_F(Catalogue, AnswersThatAreNotArrays) {
  auto& s = *servers_.catalogue;
  json two = json::array({lesson(s, 1, "one"), lesson(s, 2, "two")});
  struct Case {
    const char* name;
    sample::Answer answer;
    std::size_t cards_after;  // starting from two cards
  };
  const Case cases[] = {
      {"empty array", json_answer(json::array()), 0},
      {"object", json_answer(json::object({{"lessons", two}})), 0},
      {"null", json_answer(nullptr), 0},
      {"number", json_answer(7), 0},
      {"not JSON", sample::Answer{200, "<html>oops</html>", "text/html", 0}, 2},
      {"error status with an array", json_answer(json::array({lesson(s, 9, "nine")}), 500), 1},
  };
  start({json_answer(two)});
  ASSERT_TRUE(wait_cards(2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    servers_.catalogue->queue_answers({c.answer, json_answer(two)});
    refresh();
    pump_for(400ms);
    EXPECT_TRUE(wait_cards(c.cards_after));
    if (c.cards_after == 0) {
      auto strip = driver_->eval("main", "return document.querySelector('.layui-tab-title li.layui-this').textContent;");
      EXPECT_EQ(strip.value_or(json()), "课程列表");
    }
    refresh();  // back to two cards
    ASSERT_TRUE(wait_cards(2));
  }
}

TEST_F(Catalogue, ARefusedCertificateLeavesTheListAsItWas) {
  auto& s = *servers_.catalogue;
  start({json_answer(json::array({lesson(s, 1, "one")}))});
  ASSERT_TRUE(wait_cards(1));
  // The same port, answered by a server whose certificate the program does not trust.
  std::string dir = testing::TempDir() + fmt::format("lumavo-untrusted-{}", getpid());
  std::string make = fmt::format(
      "mkdir -p '{0}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost -keyout '{0}/key.pem' -out '{0}/cert.pem' 2>/dev/null",
      dir);
  ASSERT_EQ(std::system(make.c_str()), 0);
  servers_.catalogue.reset();
  sample::Options options;
  options.cert_file = dir + "/cert.pem";
  options.key_file = dir + "/key.pem";
  options.port = testing_support::catalogue_port();
  auto untrusted = sample::Server::start(options);
  ASSERT_TRUE(untrusted) << untrusted.error();
  ASSERT_TRUE(driver_->app().emit("main", "refreshdata", "重新刷新数据"));
  pump_for(1500ms);
  EXPECT_EQ((*untrusted)->catalogue_requests(), 0u);  // the handshake failed, no request was made
  EXPECT_EQ(descriptions(), json({"one"}));
}

TEST_F(Catalogue, RefreshWhileTheFirstLoadIsPendingShowsOneCopy) {
  auto& s = *servers_.catalogue;
  json three = json::array({lesson(s, 1, "one"), lesson(s, 2, "two"), lesson(s, 3, "three")});
  servers_.catalogue->queue_answers({json_answer(three, 200, 1500), json_answer(three)});
  driver_ = Driver::start();
  ASSERT_TRUE(driver_);
  ASSERT_TRUE(driver_->wait_mounted("main"));
  ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() == 1; }, 10s));
  ASSERT_TRUE(driver_->app().emit("main", "refreshdata", "重新刷新数据"));
  ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() == 2; }, 10s));
  ASSERT_TRUE(wait_cards(3));
  pump_for(2000ms);  // the slow first answer has arrived by now
  EXPECT_EQ(descriptions(), json({"one", "two", "three"}));
}

TEST_F(Catalogue, RefreshKeepsTheCardsOfIdsThatComeAgain) {
  auto& s = *servers_.catalogue;
  start({json_answer(json::array({lesson(s, 1, "one"), lesson(s, "b", "two"), lesson(s, 3, "three")}))});
  ASSERT_TRUE(wait_cards(3));
  ASSERT_TRUE(driver_->eval("main", fmt::format("{}.forEach((c) => c.__before = c.textContent);", kCards)));
  servers_.catalogue->queue_answers({json_answer(json::array({lesson(s, "b", "two again"), lesson(s, 4, "four"), lesson(s, 3, "three")}))});
  refresh();
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}[0].textContent.includes('two again')", kCards)));
  auto kept = driver_->eval("main", fmt::format("return [...{}].map((c) => c.__before || null);", kCards));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, json({"two", nullptr, "three"}));
}

TEST_F(Catalogue, RefreshReachesTheListOnlyFromItsOwnWindow) {
  auto& s = *servers_.catalogue;
  start({json_answer(json::array({lesson(s, 1, "one")}))});
  ASSERT_TRUE(wait_cards(1));
  ASSERT_TRUE(driver_->app().emit("hhhhh", "refreshdata", "重新刷新数据"));
  ASSERT_TRUE(driver_->app().emit("other", "refreshdata", "重新刷新数据"));
  // The host command emits from the calling window: from the player window it does not reach the list.
  shell::WindowOptions player;
  player.label = "hhhhh";
  player.url = "/about";
  ASSERT_TRUE(driver_->app().open_window(player));
  ASSERT_TRUE(driver_->wait_mounted("hhhhh"));
  const std::string notify = testing_support::with_calls("return await call('notify_refresh_datas', {});");
  auto answer = driver_->eval("hhhhh", notify);
  ASSERT_TRUE(answer) << answer.error();
  pump_for(500ms);
  EXPECT_EQ(servers_.catalogue->catalogue_requests(), 1u);
  // From the main window's page it reloads the list.
  answer = driver_->eval("main", notify);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() == 2; }, 10s));
}

TEST_F(Catalogue, PostersThatFailAndMarkupInDescriptions) {
  auto& s = *servers_.catalogue;
  json broken = lesson(s, 1, "<b>bold</b> & <script>window.__injected = 1</script>");
  broken["poster"] = s.origin() + "/media/missing.jpg";
  start({json_answer(json::array({broken}))});
  ASSERT_TRUE(wait_cards(1));
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}[0].querySelector('img').complete", kCards)));
  auto card = driver_->eval("main", fmt::format(R"JS(
    const card = {}[0];
    const img = card.querySelector('img'), badge = card.querySelector('.player');
    const i = img.getBoundingClientRect(), b = badge.getBoundingClientRect();
    return {{ alt: img.alt, loaded: img.naturalWidth > 0, text: card.querySelector('.description').textContent,
             elements: card.querySelector('.description').children.length, injected: window.__injected === 1,
             badgeOverImage: b.top >= i.top && b.bottom <= i.bottom + 30 && b.left >= i.left && b.right <= i.right }};
  )JS", kCards));
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ((*card)["alt"], "视频截图");
  EXPECT_EQ((*card)["loaded"], false);
  EXPECT_EQ((*card)["text"], "<b>bold</b> & <script>window.__injected = 1</script>");
  EXPECT_EQ((*card)["elements"], 0);
  EXPECT_EQ((*card)["injected"], false);
  EXPECT_EQ((*card)["badgeOverImage"], true);
}

}  // namespace
