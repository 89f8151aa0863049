// Absolute URLs: what is read, into which parts, and what is refused rather than read as something near it.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/url.hpp"

namespace {

struct Parts {
  std::string scheme, host;
  std::optional<int> port;
  std::string path, query;
};

TEST(Url, ReadsEachPart) {
  const std::pair<std::string, Parts> cases[] = {
      {"http://localhost:1420", {"http", "localhost", 1420, "/", ""}},
      {"https://localhost:18443/getAllLessons", {"https", "localhost", 18443, "/getAllLessons", ""}},
      {"HTTPS://Example.com/a/b?x=1&y=%20#top", {"https", "Example.com", std::nullopt, "/a/b", "x=1&y=%20"}},
      {"lumavo://localhost/about?poster=a%26b", {"lumavo", "localhost", std::nullopt, "/about", "poster=a%26b"}},
      {"http://user:pw@127.0.0.1:8080/", {"http", "127.0.0.1", 8080, "/", ""}},
      {"http://[::1]:1420/x", {"http", "[::1]", 1420, "/x", ""}},
      {"http://[::1]/", {"http", "[::1]", std::nullopt, "/", ""}},
      {"https://host:0/", {"https", "host", 0, "/", ""}},
      {"https://host:65535?q", {"https", "host", 65535, "/", "q"}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto url = shell::parse_url(text);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme, want.scheme);
    EXPECT_EQ(url->host, want.host);
    EXPECT_EQ(url->port, want.port);
    EXPECT_EQ(url->path, want.path);
    EXPECT_EQ(url->query, want.query);
    EXPECT_EQ(url->text, text);
  }
}

TEST(Url, RefusesWhatTheGrammarDoesNotAllow) {
  const std::string refused[] = {
      "https://localhost:18443evil/",  // once read as port 18443
      "https://localhost:18443evil",
      "https://localhost:65536/",
      "https://localhost:99999999999/",
      "https://localhost:-1/",
      "https://localhost:/",
      "https://local host/",
      "https://localhost/a b",
      "https://localhost/%zz",
      "https://[::1/",
      "https:///path",
      "https://",
      "mailto:someone@example.com",
      "/relative/path",
      "localhost:1420",
      "",
  };
  for (const auto& text : refused) {
    auto url = shell::parse_url(text);
    EXPECT_FALSE(url) << text << " read as port " << (url && url->port ? *url->port : -1);
    if (!url) {
      EXPECT_TRUE(url.error().message.starts_with("`" + text + "` is not an absolute URL")) << url.error().message;
    }
  }
}

TEST(Url, ARefusalShowsALongAddressCutShort) {
  const std::string text = "https://" + std::string(1 << 20, 'a') + ":x/";
  auto url = shell::parse_url(text);
  ASSERT_FALSE(url);
  EXPECT_LT(url.error().message.size(), 400u);
}

}  // namespace
