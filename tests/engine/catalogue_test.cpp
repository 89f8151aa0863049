// The lesson catalogue page in the real engine against a real HTTPS catalogue server.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "shell/glib/gptr.hpp"
#include "shell/launch.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/keys.hpp"
#include "tests/harness/page_calls.hpp"
#include "tests/harness/processes.hpp"
#include "tests/harness/servers.hpp"

namespace {

using testing_support::Driver;
using testing_support::json_answer;
using testing_support::lesson;
using testing_support::press;
using testing_support::pump_for;
using testing_support::pump_until;
using namespace std::chrono_literals;
using nlohmann::json;

// A JavaScript expression spliced into scripts as text. The scripts index it, spread it, read its
// length and call forEach on it, so whatever it yields has to support all four.
constexpr const char* kCards = testing_support::kCardsJs;

// `n` lessons with ids 1..n and descriptions "lesson <id>", their posters and videos on `server`.
json numbered(const sample::Server& server, int n) {
  json lessons = json::array();
  // Lesson i lands at index i - 1, so lessons[0] has id 1 and lessons[1]["description"] belongs to
  // the second card. Tests that overwrite single fields count on this offset.
  for (int i = 1; i <= n; ++i) lessons.push_back(lesson(server, i, fmt::format("lesson {}", i)));
  return lessons;
}

// A file that cannot be opened gives an empty string, not an error, so the caller has to check for
// that.
std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs axe in the window's page; gives the violations of impact "serious" or "critical".
json serious_violations(Driver& driver, std::string_view label) {
  // Static, so the script is read from disk once per process however many windows are examined. It
  // still has to be evaluated in each window, because every page has its own global object.
  static const std::string axe = read_text(LUMAVO_AXE_JS);
  EXPECT_FALSE(axe.empty()) << LUMAVO_AXE_JS;
  auto loaded = driver.eval(label, axe + "\nreturn typeof window.axe;");
  EXPECT_TRUE(loaded && *loaded == "object") << (loaded ? loaded->dump() : loaded.error().message);
  // Each violation is reduced to its id, its impact and the selectors of the nodes concerned, so a
  // failed comparison prints what is wrong and where.
  auto found = driver.eval(label, R"JS(
    const result = await axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  )JS",
                           60s);
  EXPECT_TRUE(found) << found.error().message;
  // A failed run gives a null value, which is not equal to the empty array the callers compare
  // with. A scan that did not run therefore cannot pass as a page without violations.
  return found ? *found : json();
}

// GoogleTest builds a new fixture object for each test, so the server, its request count and the
// running program are not shared between tests. SetUp starts only the server. The program waits
// for start(), because the answers to its first load must be queued beforehand.
class Catalogue : public testing::Test {
 protected:
  void SetUp() override {
    servers_ = testing_support::Servers::start(/*with_content=*/false);
    ASSERT_TRUE(servers_.catalogue);
  }

  // Starts the program with these answers queued for the catalogue requests, and waits for the first load.
  void start(std::vector<sample::Answer> answers) {
    // Queued before the program starts: the page requests the catalogue on its own as it loads,
    // and would otherwise find no prepared answer.
    servers_.catalogue->queue_answers(std::move(answers));
    driver_ = Driver::start();
    ASSERT_TRUE(driver_);
    ASSERT_TRUE(driver_->wait_mounted("main"));
    // This shows that the request reached the server, not that its answer has been drawn. Tests
    // therefore wait for the cards as well before they look at the page.
    ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() >= 1; }, 20s));
  }

  // Reads the text of the cards present in the page, in document order. For a long catalogue that
  // is only the part near the view, so whole-list comparisons suit short lists.
  json descriptions() {
    auto texts = driver_->eval(
        "main", fmt::format("return [...{}].map((c) => c.querySelector('.description').textContent);", kCards));
    EXPECT_TRUE(texts) << texts.error().message;
    return texts ? *texts : json();
  }

  // The catalogue's port answered by a server whose certificate the program does not trust: a refresh
  // leaves the list as it was.
  void expect_untrusted_refused(const json& shown) {
    // The process id keeps test processes that run side by side from writing to each other's key
    // and certificate.
    std::string dir = testing::TempDir() + fmt::format("lumavo-untrusted-{}", getpid());
    std::string make = fmt::format(
        "mkdir -p '{0}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
        "/CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout '{0}/key.pem' -out '{0}/cert.pem' 2>/dev/null",
        dir);
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The old server has to go before the new one can bind the same port. From here on
    // servers_.catalogue is null and references to it are dangling, so a test calls this helper
    // last.
    servers_.catalogue.reset();
    sample::Options options;
    options.cert_file = dir + "/cert.pem";
    options.key_file = dir + "/key.pem";
    options.port = testing_support::catalogue_port();
    auto untrusted = sample::Server::start(options);
    ASSERT_TRUE(untrusted) << untrusted.error().message;
    // Emitted directly because refresh() reads servers_.catalogue, which is now null, and would
    // wait for a request that must not arrive.
    ASSERT_TRUE(driver_->app().emit("main", "refreshdata", "重新刷新数据"));
    // Nothing signals that a request was not made, so the check can only allow a fixed time for
    // one to turn up.
    pump_for(1500ms);
    EXPECT_EQ((*untrusted)->catalogue_requests(), 0u);  // the handshake failed, no request was made
    EXPECT_EQ(descriptions(), shown);
  }

  // Counts the cards in the page, not the lessons in the list, so it fits only lists short enough
  // to be kept whole. It also passes at once if the old list already has n cards; tests that keep
  // the count wait for a changed text instead.
  bool wait_cards(std::size_t n) { return driver_->wait_for("main", fmt::format("{}.length === {}", kCards, n), 10s); }

  void refresh(std::string_view from = "main") {
    // Read before the event is sent. Read afterwards, the count might already include the new
    // request, and the wait would then look for one more that never comes.
    std::size_t before = servers_.catalogue->catalogue_requests();
    ASSERT_TRUE(driver_->app().emit(from, "refreshdata", "重新刷新数据"));
    // Only the main window's event is expected to cause a request. For another label there is
    // nothing to wait for, and the caller has to check that the count stays put.
    if (from == "main") {
      ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() > before; }, 10s));
    }
  }

  // Members are destroyed in reverse order of declaration, so the driver goes first and the
  // servers are still up while it does.
  testing_support::Servers servers_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(Catalogue, FiveLessonsFillTwoRowsInAnswerOrder) {
  auto& s = *servers_.catalogue;
  json lessons = json::array();
  // The ids run from 5 down to 1, so a page that sorted by id would show the reverse of what is
  // expected below.
  for (int i = 5; i >= 1; --i) lessons.push_back(lesson(s, i, fmt::format("第{}课 lesson {}", i, i)));
  start({json_answer(lessons)});
  ASSERT_TRUE(wait_cards(5));
  EXPECT_EQ(descriptions(),
            json({"第5课 lesson 5", "第4课 lesson 4", "第3课 lesson 3", "第2课 lesson 2", "第1课 lesson 1"}));
  auto rows = driver_->eval(
      "main", fmt::format("return [...{}].map((c) => Math.round(c.getBoundingClientRect().top));", kCards));
  ASSERT_TRUE(rows) << rows.error().message;
  const auto& top = *rows;
  // Cards of one row share a rounded top edge. With four columns, cards 0 to 3 must agree and the
  // fifth must start lower.
  EXPECT_TRUE(top[0] == top[1] && top[1] == top[2] && top[2] == top[3]) << top;
  EXPECT_GT(top[4].get<int>(), top[3].get<int>());
  // The script passes through fmt::format, so its own braces are doubled and only the bare pair is
  // replaced by the card expression. Positions are taken relative to the card, which makes them
  // independent of where the grid sits in the page.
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
  )JS",
                                                kCards));
  ASSERT_TRUE(look) << look.error().message;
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

// A description with no break opportunity (a long address, say) wraps inside its card: the grid keeps four
// equal columns inside the window, as with short descriptions.
TEST_F(Catalogue, ALongUnbrokenWordWrapsInsideItsCard) {
  auto& s = *servers_.catalogue;
  // The piece is a string, not a character, because the dash is several bytes long in UTF-8.
  const auto repeated = [](std::string_view piece, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* name;
    std::string description;
  };
  const Case cases[] = {
      {"an address", "https://example.invalid/" + repeated("x", 146)},  // 170 characters, no space
      {"a run of letters", repeated("W", 300)},
      {"a run of dashes", repeated("——", 120)},  // no break between them either
  };
  std::vector<sample::Answer> answers;
  for (const Case& c : cases) {
    // Five lessons fill the first row of four and start a second. The long description goes to the
    // second card, where a column that grew with its content would make the widths in the first
    // row differ.
    json lessons = numbered(s, 5);
    lessons[1]["description"] = c.description;
    answers.push_back(json_answer(lessons));
  }
  start({answers[0]});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The first case is already loaded by start(). Queuing it again would leave an answer over and
    // put every later case one step behind.
    if (i > 0) {
      servers_.catalogue->queue_answers({answers[i]});
      refresh();
    }
    // Every case has five cards, so the count alone would already be true for the previous case.
    // Waiting for the exact text proves that the new answer is drawn; dump() turns it into a
    // quoted and escaped JavaScript string.
    ASSERT_TRUE(driver_->wait_for(
        "main", fmt::format("{}.length === 5 && {}[1].querySelector('.description').textContent === {}", kCards, kCards,
                            json(cases[i].description).dump())));
    auto measured = driver_->eval("main", fmt::format(R"JS(
      const cards = [...{}];
      const inside = document.documentElement.clientWidth;
      const long = cards[1].querySelector('.description');
      return {{ widths: cards.slice(0, 4).map((c) => Math.round(c.getBoundingClientRect().width)),
               right: Math.ceil(Math.max(...cards.map((c) => c.getBoundingClientRect().right))), inside,
               pageScrolls: document.documentElement.scrollWidth > inside,
               overflows: long.scrollWidth > long.clientWidth }};
    )JS",
                                                      kCards));
    ASSERT_TRUE(measured) << measured.error().message;
    const json& m = *measured;
    const auto widths = m["widths"].get<std::vector<int>>();
    ASSERT_EQ(widths.size(), 4u);
    // Fractional column widths may round to neighbouring pixels, so a difference of one from the
    // first card is accepted.
    EXPECT_TRUE(std::ranges::all_of(widths, [&](int w) { return std::abs(w - widths[0]) <= 1; })) << m["widths"];
    // The rightmost edge is rounded up before the comparison, so even a fraction of a pixel past
    // the window's inner width counts as outside.
    EXPECT_LE(m["right"].get<int>(), m["inside"].get<int>()) << m;
    EXPECT_EQ(m["pageScrolls"], false);
    EXPECT_EQ(m["overflows"], false) << "the word runs out of its card";
  }
}

TEST_F(Catalogue, AnswersThatAreNotArrays) {
  auto& s = *servers_.catalogue;
  json two = json::array({lesson(s, 1, "one"), lesson(s, 2, "two")});
  struct Case {
    const char* name;
    sample::Answer answer;
    std::size_t cards_after;  // starting from two cards
  };
  // Valid JSON that is not an array empties the list, while a body that cannot be parsed leaves
  // the two cards in place. The last case shows that the status is not what decides: an array sent
  // with status 500 still replaces two cards with one.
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
    // Each round queues two answers and refreshes twice: first the case, then the two lessons that
    // restore the starting point. The number of refreshes must match, or the next case would
    // receive the wrong answer.
    servers_.catalogue->queue_answers({c.answer, json_answer(two)});
    refresh();
    // When two cards are expected to stay, wait_cards would succeed before the answer had been
    // handled. The pause gives a wrong change time to appear.
    pump_for(400ms);
    EXPECT_TRUE(wait_cards(c.cards_after));
    if (c.cards_after == 0) {
      // With no cards to look at, the selected tab's title shows that the page itself is still
      // there and has not broken on the answer.
      auto strip =
          driver_->eval("main", "return document.querySelector('.layui-tab-title li.layui-this').textContent;");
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
  expect_untrusted_refused(json({"one"}));
}

// The engine's network process ends (killed, crashed) and the engine starts another, twice: each new one
// trusts the certificate pinned for the catalogue, and no other.
TEST_F(Catalogue, ThePinnedCertificateIsTrustedByEveryNetworkProcess) {
  auto& s = *servers_.catalogue;
  start({json_answer(json::array({lesson(s, 1, "one")}))});
  ASSERT_TRUE(wait_cards(1));
  // Linux keeps only 15 characters of a process name, which is why the name searched for is cut
  // short.
  const auto network = [] { return testing_support::descendants_named(getpid(), "WebKitNetworkPr"); };
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(fmt::format("restart {}", restart));
    const auto before = network();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    // The old process must be gone before the next lookup, or it could be counted beside its
    // successor.
    ASSERT_TRUE(testing_support::all_gone(before));
    // A request made at the very moment the process ends fails inside the engine, whatever the certificate
    // (the web process still sends it to the process that has gone); the user's next refresh comes later.
    pump_for(500ms);
    // The list grows with each restart: from one card to two, then to three. The count therefore
    // differs from the one before, and wait_cards cannot be satisfied by the old list.
    json lessons = numbered(s, restart + 1);
    servers_.catalogue->queue_answers({json_answer(lessons)});
    refresh();
    EXPECT_TRUE(wait_cards(lessons.size()));
    const auto after = network();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after.front(), before.front());
  }
  expect_untrusted_refused(json({"lesson 1", "lesson 2", "lesson 3"}));
}

TEST_F(Catalogue, RefreshWhileTheFirstLoadIsPendingShowsOneCopy) {
  auto& s = *servers_.catalogue;
  // The first load's answer is slow and completes after the refresh's: it is the one the grid keeps.
  json first = json::array({lesson(s, 1, "one"), lesson(s, 2, "two"), lesson(s, 3, "three")});
  json refreshed = json::array({lesson(s, 2, "two again"), lesson(s, 4, "four")});
  // The first request takes the slow answer, held for 4000 ms, and the refresh takes the quick
  // one. Lesson 2 is in both, so adding one answer to the other would show up as extra or repeated
  // cards.
  servers_.catalogue->queue_answers({json_answer(first, 200, 4000), json_answer(refreshed)});
  driver_ = Driver::start();
  ASSERT_TRUE(driver_);
  ASSERT_TRUE(driver_->wait_mounted("main"));
  // The refresh may be sent only after the first request has arrived. Otherwise the two could
  // reach the server in the other order and swap answers.
  ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() == 1; }, 10s));
  ASSERT_TRUE(driver_->app().emit("main", "refreshdata", "重新刷新数据"));
  ASSERT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() == 2; }, 10s));
  ASSERT_TRUE(wait_cards(2));
  EXPECT_EQ(descriptions(), json({"two again", "four"}));
  // The late answer replaces the list: three cards, not the five that two appended answers would
  // give.
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length === 3", kCards), 10s));
  EXPECT_EQ(descriptions(), json({"one", "two", "three"}));
}

TEST_F(Catalogue, RefreshKeepsTheCardsOfIdsThatComeAgain) {
  auto& s = *servers_.catalogue;
  start({json_answer(json::array({lesson(s, 1, "one"), lesson(s, "b", "two"), lesson(s, 3, "three")}))});
  ASSERT_TRUE(wait_cards(3));
  // The mark is a property of the DOM element, not an attribute or part of the lesson. It survives
  // the refresh only if the page keeps that very element.
  ASSERT_TRUE(driver_->eval("main", fmt::format("{}.forEach((c) => c.__before = c.textContent);", kCards)));
  // The new answer drops id 1, moves "b" to the front, adds 4 and keeps 3. The ids mix a string
  // with numbers, so matching is tested for both kinds.
  servers_.catalogue->queue_answers(
      {json_answer(json::array({lesson(s, "b", "two again"), lesson(s, 4, "four"), lesson(s, 3, "three")}))});
  refresh();
  // There are three cards before and after, so the changed text is the sign that the refresh has
  // been drawn.
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}[0].textContent.includes('two again')", kCards)));
  auto kept = driver_->eval("main", fmt::format("return [...{}].map((c) => c.__before || null);", kCards));
  ASSERT_TRUE(kept) << kept.error().message;
  // The first card now reads "two again" but still carries the mark "two", so its element was
  // moved and updated. Lesson 4 has no mark because its element is new.
  EXPECT_EQ(*kept, json({"two", nullptr, "three"}));
}

TEST_F(Catalogue, RefreshReachesTheListOnlyFromItsOwnWindow) {
  auto& s = *servers_.catalogue;
  start({json_answer(json::array({lesson(s, 1, "one")}))});
  ASSERT_TRUE(wait_cards(1));
  // Neither label belongs to a window opened so far in this test. Sending the event must succeed
  // all the same, and the request count checked below covers these two events too.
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
  ASSERT_TRUE(answer) << answer.error().message;
  pump_for(500ms);
  // The single request is the first load. Neither the two events nor the command sent from the
  // second window has added to it.
  EXPECT_EQ(servers_.catalogue->catalogue_requests(), 1u);
  // From the main window's page it reloads the list.
  answer = driver_->eval("main", notify);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(pump_until([&] { return servers_.catalogue->catalogue_requests() == 2; }, 10s));
}

TEST_F(Catalogue, PostersThatFailAndMarkupInDescriptions) {
  auto& s = *servers_.catalogue;
  json broken = lesson(s, 1, "<b>bold</b> & <script>window.__injected = 1</script>");
  broken["poster"] = s.origin() + "/media/missing.jpg";
  start({json_answer(json::array({broken}))});
  ASSERT_TRUE(wait_cards(1));
  // An image that failed also counts as complete, so this waits for the outcome, good or bad.
  // naturalWidth, read below, tells the two apart.
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}[0].querySelector('img').complete", kCards)));
  auto card = driver_->eval("main", fmt::format(R"JS(
    const card = {}[0];
    const img = card.querySelector('img'), badge = card.querySelector('.player');
    const i = img.getBoundingClientRect(), b = badge.getBoundingClientRect();
    return {{ alt: img.alt, loaded: img.naturalWidth > 0, text: card.querySelector('.description').textContent,
             elements: card.querySelector('.description').children.length, injected: window.__injected === 1,
             badgeOverImage: b.top >= i.top && b.bottom <= i.bottom + 30 && b.left >= i.left && b.right <= i.right }};
  )JS",
                                                kCards));
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_EQ((*card)["alt"], "视频截图");
  EXPECT_EQ((*card)["loaded"], false);
  EXPECT_EQ((*card)["text"], "<b>bold</b> & <script>window.__injected = 1</script>");
  // No child elements means that the markup stayed text. Had it been parsed, the description would
  // contain a b element and textContent would have lost the tags.
  EXPECT_EQ((*card)["elements"], 0);
  EXPECT_EQ((*card)["injected"], false);
  EXPECT_EQ((*card)["badgeOverImage"], true);
}

// A big catalogue keeps only the cards near the view in the page; scrolling reaches every card at its place.
// Wheel clicks over the grid, given as the X server's pointer gives them, move it by the step every GTK
// program on the desktop moves a view of this height (the two-thirds power of its height) per click.
TEST_F(Catalogue, AWheelClickScrollsTheGridByTheDesktopsStep) {
  constexpr int kClicks = 10;
  start({json_answer(numbered(*servers_.catalogue, 400))});
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length > 0", kCards), 20s));
  auto view = driver_->eval("main", "return innerHeight;");
  ASSERT_TRUE(view && view->is_number());
  shell::Launch wheel;
  wheel.argv = {"xdotool",
                "search",
                "--onlyvisible",
                "--name",
                "^Lumavo$",
                "mousemove",
                "--window",
                "%1",
                "400",
                "330",
                "click",
                "--repeat",
                std::to_string(kClicks),
                "--delay",
                "80",
                "5"};
  auto clicked = shell::launch(wheel);
  ASSERT_TRUE(clicked.has_value()) << clicked.error().message;
  ASSERT_EQ(clicked->wait(), 0);
  const double step = std::pow(view->get<double>(), 2.0 / 3.0);
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("scrollY > {}", step * kClicks / 2), 10s))
      << "the grid did not move";
  pump_for(500ms);
  auto moved = driver_->eval("main", "return scrollY;");
  ASSERT_TRUE(moved && moved->is_number());
  EXPECT_NEAR(moved->get<double>() / kClicks, step, step * 0.15)
      << "per wheel click, with a view " << *view << " px high";
}

// A big catalogue keeps only the cards near the view in the page; scrolling reaches every card at its place.
TEST_F(Catalogue, ABigCatalogueKeepsOnlyTheCardsNearTheViewInThePage) {
  constexpr int kLessons = 10000;
  start({json_answer(numbered(*servers_.catalogue, kLessons))});
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length > 0", kCards), 20s));
  // The cards in the page, in order, as lesson numbers, with where each sits.
  const std::string cards = fmt::format(R"JS(
    const cards = [...{}];
    return {{ numbers: cards.map((c) => Number(c.querySelector('.description').textContent.slice(7))),
             tops: cards.map((c) => Math.round(c.getBoundingClientRect().top + scrollY)),
             pitch: cards.length > 4 ? cards[4].getBoundingClientRect().top - cards[0].getBoundingClientRect().top : 0,
             lefts: cards.map((c) => Math.round(c.getBoundingClientRect().left)),
             height: document.documentElement.scrollHeight, view: innerHeight }};
  )JS",
                                        kCards);
  // Checks that the cards form one unbroken run of lessons beginning at the start of a row.
  // Because of that start, i % 4 gives the column: index 4 is the first card of the second row,
  // and must be lower and flush with card 0.
  auto check_run = [&](const json& seen) {
    const auto& numbers = seen["numbers"];
    ASSERT_GT(numbers.size(), 0u);
    EXPECT_LT(numbers.size(), 200u);
    EXPECT_EQ(numbers[0].get<int>() % 4, 1) << "a row starts with the first of four";
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i].get<int>(), numbers[i - 1].get<int>() + 1) << seen;
      // Four to a row, each row below the one before.
      if (i % 4 != 0) {
        EXPECT_EQ(seen["tops"][i], seen["tops"][i - 1]);
        EXPECT_GT(seen["lefts"][i].get<int>(), seen["lefts"][i - 1].get<int>());
      } else {
        EXPECT_GT(seen["tops"][i].get<int>(), seen["tops"][i - 1].get<int>());
        EXPECT_EQ(seen["lefts"][i], seen["lefts"][0]);
      }
    }
  };
  auto first = driver_->eval("main", cards);
  ASSERT_TRUE(first) << first.error().message;
  check_run(*first);
  EXPECT_EQ((*first)["numbers"][0], 1);
  // The page is as high as all 2,500 rows: each row as high as the first one drawn, and a 10 px gap.
  const double row = (*first)["pitch"].get<double>();
  ASSERT_GT(row, 50);
  // The document must have the height of all rows although few are drawn. One row of tolerance
  // leaves room for what surrounds the grid.
  EXPECT_NEAR((*first)["height"].get<double>(), (*first)["tops"][0].get<double>() + row * (kLessons / 4) + 10, row);

  // Where a scroll lands, the cards in view are the lessons whose rows lie there.
  for (const double at : {0.5, 0.123, 1.0}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(driver_->eval(
        "main", fmt::format("scrollTo(0, {} * (document.documentElement.scrollHeight - innerHeight));", at)));
    // At 0.5 this gives lesson 5001, at 0.123 lesson 1231, and at 1.0 the minimum brings 10001
    // down to 10000. The script below then steps back to the first lesson of that row: 5001, 1229
    // and 9997.
    const int expected = std::min(kLessons, static_cast<int>(at * kLessons) + 1);
    ASSERT_TRUE(driver_->wait_for("main",
                                  fmt::format(R"JS([...{}].some((c) => {{
        const r = c.getBoundingClientRect();
        return c.querySelector('.description').textContent === 'lesson ' + ({} - ({} - 1) % 4) && r.bottom > 0 && r.top < innerHeight;
      }}))JS",
                                              kCards, expected, expected),
                                  10s))
        << driver_->eval("main", cards).value_or(json()).dump();
    auto seen = driver_->eval("main", cards);
    ASSERT_TRUE(seen) << seen.error().message;
    check_run(*seen);
  }
  // At the bottom: the last row holds the last lesson, in view.
  auto last = driver_->eval(
      "main", fmt::format("const c = [...{}].at(-1); return [c.querySelector('.description').textContent, "
                          "c.getBoundingClientRect().bottom <= innerHeight];",
                          kCards));
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_EQ(*last, json({"lesson 10000", true}));
  EXPECT_TRUE(driver_->wait_for(
      "main",
      fmt::format(
          "(({{ complete, naturalWidth }}) => complete && naturalWidth > 0)([...{}].at(-1).querySelector('img'))",
          kCards),
      10s))
      << "the last card's poster loads once it is in view";
}

// Tab walks through the cards, past those in the page; Enter and Space open the focused one. Each card is
// announced as a button named by its description.
TEST_F(Catalogue, TheKeyboardReachesAndOpensEveryCard) {
  constexpr int kLessons = 1000;
  auto& s = *servers_.catalogue;
  json lessons = numbered(s, kLessons);
  // Blanks lesson 1 only, so the page has one card without a description to compare with a named
  // one.
  lessons[0]["description"] = "";
  start({json_answer(lessons)});
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length > 0", kCards), 20s));
  auto roles = driver_->eval("main", fmt::format(R"JS(
    const c = {0};
    return [[c[0].getAttribute('role'), c[0].tabIndex, c[0].getAttribute('aria-label')],
            [c[1].getAttribute('role'), c[1].tabIndex, c[1].getAttribute('aria-label')]];
  )JS",
                                                 kCards));
  ASSERT_TRUE(roles) << roles.error().message;
  // Without a description the card is named by its poster's alternative text.
  EXPECT_EQ(*roles, json({{"button", 0, nullptr}, {"button", 0, "lesson 2"}}));

  const std::string focused =
      "return document.activeElement.matches('.grid-container > .grid-container') ? "
      "document.activeElement.querySelector('.description').textContent : null;";
  ASSERT_TRUE(driver_->eval("main", fmt::format("{}[1].focus();", kCards)));
  const int in_page = driver_->eval("main", fmt::format("return {}.length;", kCards)).value_or(json(0)).get<int>();
  ASSERT_GT(in_page, 0);
  // Further than the cards that were in the page, and back.
  int at = 2;
  for (; at <= in_page + 12; ++at) {
    press(*driver_, "main", GDK_KEY_Tab);
    ASSERT_TRUE(
        driver_->wait_for("main", fmt::format("document.activeElement.textContent.trim() === 'lesson {}'", at + 1), 5s))
        << "after Tab from lesson " << at << ": " << driver_->eval("main", focused).value_or(json()).dump();
    auto seen = driver_->eval("main",
                              "const r = document.activeElement.getBoundingClientRect(); return [r.top >= -1 && "
                              "r.bottom <= innerHeight + 1, r.top, r.bottom, innerHeight, scrollY];");
    EXPECT_EQ(seen.value_or(json())[0], true) << "lesson " << at + 1 << " is in view: " << seen.value_or(json());
  }
  // Shift+Tab arrives from an X keyboard as its own keyval, not as Tab with a modifier. The shift
  // state is set as well, as it would be for real keys.
  press(*driver_, "main", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  ASSERT_TRUE(
      driver_->wait_for("main", fmt::format("document.activeElement.textContent.trim() === 'lesson {}'", at - 1), 5s));

  press(*driver_, "main", GDK_KEY_Return);
  ASSERT_TRUE(pump_until([&] { return driver_->app().has_window("hhhhh"); }, 10s));
  ASSERT_TRUE(driver_->wait_mounted("hhhhh"));
  auto video = driver_->eval("hhhhh", "return document.querySelector('video source').getAttribute('src');");
  // Shift+Tab went back to lesson at - 1, whose index is at - 2. With at being 33, that is lesson
  // 32 at index 31.
  EXPECT_EQ(video.value_or(json()), lessons[at - 2]["videoUrl"]);
  driver_->app().close_window("hhhhh");
  // The window must be gone before the next key, or the wait after Space would be met by the
  // player that Enter opened.
  ASSERT_TRUE(pump_until([&] { return !driver_->app().has_window("hhhhh"); }, 10s));

  ASSERT_TRUE(driver_->eval("main", fmt::format("{}[0].focus(); scrollTo(0, 0);", kCards)));
  press(*driver_, "main", GDK_KEY_space);
  ASSERT_TRUE(pump_until([&] { return driver_->app().has_window("hhhhh"); }, 10s));
  ASSERT_TRUE(driver_->wait_mounted("hhhhh"));
  auto poster = driver_->eval("hhhhh", "return document.querySelector('video').getAttribute('poster');");
  EXPECT_EQ(poster.value_or(json()), lessons[0]["poster"]);
}

// axe finds nothing serious on the catalogue page or in the player window.
TEST_F(Catalogue, NoSeriousAccessibilityFaults) {
  // Releases the servers from SetUp first, since the new catalogue server needs the port they
  // hold. The reference s is taken only after the exchange.
  servers_ = {};
  servers_ = testing_support::Servers::start(/*with_content=*/true);
  ASSERT_TRUE(servers_.catalogue && servers_.content);
  auto& s = *servers_.catalogue;
  start({json_answer(s.sample_catalogue())});
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length === 5", kCards), 20s));
  EXPECT_EQ(serious_violations(*driver_, "main"), json::array());
  ASSERT_TRUE(driver_->eval("main", fmt::format("{}[0].click();", kCards)));
  ASSERT_TRUE(pump_until([&] { return driver_->app().has_window("hhhhh"); }, 10s));
  ASSERT_TRUE(driver_->wait_mounted("hhhhh"));
  // The player's controls are built by script after the page has mounted. Scanning earlier would
  // miss them.
  ASSERT_TRUE(driver_->wait_for("hhhhh", "document.querySelector('.video-js .vjs-control-bar') !== null", 20s));
  EXPECT_EQ(serious_violations(*driver_, "hhhhh"), json::array());
}

// Posters load as their cards come near the view: with thousands of lessons whose poster server is slow,
// only the posters near the view are asked for, and a player opened meanwhile asks for its video at once.
TEST_F(Catalogue, PostersLoadNearTheViewAndLeaveThePlayerFree) {
  constexpr int kLessons = 3000;
  auto& s = *servers_.catalogue;
  sample::Options slow;
  slow.cert_file = testing_support::samples_dir() + "/server.pem";
  slow.key_file = testing_support::samples_dir() + "/server-key.pem";
  slow.media_dir = testing_support::samples_dir() + "/media";
  slow.media_delay_ms = 120'000;  // no poster is answered while the test runs
  // The posters come from a server of their own, so the delay holds back only them, while the
  // catalogue and the videos are answered normally.
  auto posters = sample::Server::start(slow);
  ASSERT_TRUE(posters) << posters.error().message;
  json lessons = numbered(s, kLessons);
  for (int i = 0; i < kLessons; ++i)
    lessons[i]["poster"] = fmt::format("{}/media/poster-{}.jpg", (*posters)->origin(), i + 1);
  start({json_answer(lessons)});
  ASSERT_TRUE(driver_->wait_for("main", fmt::format("{}.length > 0", kCards), 20s));

  // Collects the distinct poster numbers requested so far; paths of another form are skipped. It
  // is called anew each time because the request log keeps growing.
  auto asked = [&] {
    std::set<int> numbers;
    for (const auto& request : (*posters)->requests()) {
      int n = 0;
      if (std::sscanf(request.path.c_str(), "/media/poster-%d.jpg", &n) == 1) numbers.insert(n);
    }
    return numbers;
  };
  ASSERT_TRUE(pump_until([&] { return !asked().empty(); }, 10s));
  pump_for(1500ms);  // time for any further poster requests to arrive
  const std::set<int> first_asked = asked();
  // A card counts as near if its top lies less than two window heights down, that is, in view or
  // within one further screen. The page has not been scrolled, so no limit above the view is
  // needed.
  auto shown = driver_->eval("main", fmt::format(R"JS(return [...{}].map((c) => {{
      const r = c.getBoundingClientRect();
      return [Number(c.querySelector('.description').textContent.slice(7)), r.top < 2 * innerHeight];
    }});)JS",
                                                 kCards));
  ASSERT_TRUE(shown) << shown.error().message;
  std::set<int> near;
  for (const auto& card : *shown) {
    if (card[1].get<bool>()) near.insert(card[0].get<int>());
  }
  EXPECT_TRUE(near.contains(1));
  EXPECT_LT(first_asked.size(), 100u);
  // Only one direction is checked: whatever was requested must be near. A near poster that has not
  // been requested is no failure, as the browser decides when to load it.
  for (int n : first_asked) EXPECT_TRUE(near.contains(n)) << "poster " << n << " is not near the view";

  // A player opened now asks for its video while every poster request is still held.
  const std::string video_path = "/media/01 welcome.mp4";
  auto video_requests = [&] { return std::ranges::count(s.requests(), video_path, &sample::Request::path); };
  ASSERT_EQ(video_requests(), 0);
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver_->eval("main", fmt::format("{}[0].click();", kCards)));
  ASSERT_TRUE(pump_until([&] { return video_requests() > 0; }, 10s));
  const auto requested = std::ranges::find(s.requests(), video_path, &sample::Request::path)->at;
  // The delay is recorded in the test's results and not compared with a limit, so a slow machine
  // does not fail here. The pass condition is the 10-second wait above.
  RecordProperty("click_to_video_request_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(requested - clicked).count()));

  // Looks at the whole log again, since opening the player must not have set off requests for
  // posters further away.
  for (int n : asked()) EXPECT_TRUE(near.contains(n)) << "poster " << n << " was asked for by the player's click";
}

// An answer past the page's limit leaves the list as it was and says why; a field that is not text shows
// as empty.
TEST_F(Catalogue, HugeAnswersAreRefusedAndOnlyTextIsShown) {
  auto& s = *servers_.catalogue;
  json odd = json::array({lesson(s, 1, "one"), lesson(s, 2, "two"), lesson(s, 3, "three")});
  // A description nested 10,000 objects deep, written as text: building it as a json value would recurse
  // that deep in this process too.
  odd[0]["description"] = "deep description";
  odd[1]["description"] = 12345;
  odd[2]["description"] = json::array({"a", "b"});
  odd[2]["poster"] = json::object({{"x", 1}});
  start({json_answer(json::array({lesson(s, 1, "before")}))});
  ASSERT_TRUE(wait_cards(1));
  // Wraps console.warn to collect its messages and still passes them on. It is installed after the
  // first load and lasts because a refresh does not reload the page.
  ASSERT_TRUE(driver_->eval("main", R"JS(
    window.__warnings = [];
    const warn = console.warn.bind(console);
    console.warn = (...entries) => { window.__warnings.push(entries.join(' ')); warn(...entries); };
  )JS"));
  // 9 MiB of lessons.
  json huge = json::array();
  std::size_t bytes = 0;
  // 9 << 20 is 9437184 bytes, above the limit of 8388608 named in the warning. The added 1 stands
  // for the comma between array entries.
  for (int i = 0; bytes < 9u << 20; ++i) {
    huge.push_back(lesson(s, i, std::string(200, 'x')));
    bytes += huge.back().dump().size() + 1;
  }
  servers_.catalogue->queue_answers({json_answer(huge)});
  refresh();
  // The list is not supposed to change, so the warning is the only sign that the answer has been
  // dealt with.
  ASSERT_TRUE(driver_->wait_for("main", "window.__warnings.length > 0", 20s));
  auto warned = driver_->eval("main", "return window.__warnings[0];");
  EXPECT_TRUE(warned && warned->get<std::string>().find("larger than 8388608 bytes") != std::string::npos)
      << warned.value_or(json());
  EXPECT_EQ(descriptions(), json({"before"}));

  std::string deep;
  // Opens 10000 objects, puts an empty one in the middle and closes them again, which keeps the
  // text valid JSON.
  for (int i = 0; i < 10000; ++i) deep += R"({"deep":)";
  deep += "{}" + std::string(10000, '}');
  sample::Answer odd_answer = json_answer(odd);
  const std::string placeholder = R"("deep description")";
  // The placeholder is matched with its quotes, so the nested object takes the place of the whole
  // string value and not of the text inside it.
  odd_answer.body.replace(odd_answer.body.find(placeholder), placeholder.size(), deep);
  servers_.catalogue->queue_answers({std::move(odd_answer)});
  refresh();
  ASSERT_TRUE(wait_cards(3));
  // The three descriptions are an object, a number and an array. Each is shown as empty and none
  // is converted, so 12345 does not appear as text.
  EXPECT_EQ(descriptions(), json({"", "", ""}));
  auto poster = driver_->eval("main", fmt::format("return {}[2].querySelector('img').getAttribute('src');", kCards));
  EXPECT_EQ(poster.value_or(json()), "");
}

}  // namespace
