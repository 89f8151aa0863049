// The page a window shows once it has given up its own: what it says, and that the address it goes back to
// stays one string of its script, whatever the address holds.
#include <string>

#include <gtest/gtest.h>

#include "shell/given_up.hpp"

namespace {

TEST(GivenUpPage, SaysWhatStoppedAndGoesBackToTheGivenUpAddress) {
  EXPECT_EQ(shell::given_up_sentence("main"), "The lesson list stopped working.");
  EXPECT_EQ(shell::given_up_sentence("hhhhh"), "This lesson stopped working.");
  const std::string page = shell::given_up_page("main", "lumavo://localhost/index.html");
  EXPECT_NE(page.find("<p id=\"stopped\">The lesson list stopped working.</p>"), std::string::npos);
  EXPECT_NE(page.find(R"(location.replace("lumavo://localhost/index.html"))"), std::string::npos);
  EXPECT_NE(page.find("<button id=\"again\""), std::string::npos);

  // A query may hold anything a lesson's addresses do: quotation marks, a closing script tag, bytes that
  // are not UTF-8. None of it ends the string or the script.
  const std::string awkward = "lumavo://localhost/about?poster=%22\"</script><script>alert(1)</script>\xff";
  const std::string player = shell::given_up_page("hhhhh", awkward);
  EXPECT_EQ(player.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(
      player.find(
          R"(location.replace("lumavo://localhost/about?poster=%22\"<\/script><script>alert(1)<\/script>\ufffd"))"),
      std::string::npos)
      << player;
  EXPECT_EQ(player.find("</script>"), player.rfind("</script>")) << "one script element";
}

}  // namespace
