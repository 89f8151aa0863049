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
      {"https://u:p:w@h/", {"https", "h", std::nullopt, "/", ""}},
      {"https://@h/", {"https", "h", std::nullopt, "/", ""}},
      {"https://[1:2:3:4:5:6:7:8]:443/", {"https", "[1:2:3:4:5:6:7:8]", 443, "/", ""}},
      {"https://[::ffff:1.2.3.4]/", {"https", "[::ffff:1.2.3.4]", std::nullopt, "/", ""}},
      {"https://[fe80::]/", {"https", "[fe80::]", std::nullopt, "/", ""}},
      {"https://[v1.x:y]/", {"https", "[v1.x:y]", std::nullopt, "/", ""}},
      {"https://1.2.3.4x/", {"https", "1.2.3.4x", std::nullopt, "/", ""}},  // a name, not an address cut short
      {"https://999.2.3.4/", {"https", "999.2.3.4", std::nullopt, "/", ""}},
      {"https://H%41st/", {"https", "H%41st", std::nullopt, "/", ""}},
      {"https://h:080/", {"https", "h", 80, "/", ""}},
      {"a+b-c.d://h", {"a+b-c.d", "h", std::nullopt, "/", ""}},
      {"https://h//x//y", {"https", "h", std::nullopt, "//x//y", ""}},
      {"https://h/a:b@c!$&'()*+,;=", {"https", "h", std::nullopt, "/a:b@c!$&'()*+,;=", ""}},
      {"https://h/?a?b/c#d?e", {"https", "h", std::nullopt, "/", "a?b/c"}},
      {"https://h#f", {"https", "h", std::nullopt, "/", ""}},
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
      "https://h:/",
      "https://h:",
      "https://h:8080:9/",
      "https://a@b@c/",
      "https://[1:2:3:4:5:6:7:8:9]/",
      "https://[1::2::3]/",
      "https://[fe80::1%25eth0]/",
      "https://[v1.]/",
      "https://[]/",
      "https://[::1]x/",
      "https://h%zz/",
      "https://localhost/%2",
      "https://h/#a#b",
      "https://h/[x]",
      "https://h/x{y}",
      "https://h/\\",
      "https://h/\x01",
      "https://h/\x7f",
      "https://h/\t",
      "https://h/\xc3\xa9",
      std::string("https://h\0/", 11),
      " https://h/",
      "https://h/ ",
      "-a://h/",
      "https:h",
      "https:/h",
      "//h/p",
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

TEST(Url, ARefusalSaysWhy) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://localhost:18443evil/", "it breaks the URL grammar at byte 23"},
      {"https://localhost/%zz", "it breaks the URL grammar at byte 18"},
      {"https://local host/", "it breaks the URL grammar at byte 13"},
      {"https://[::1/", "it breaks the URL grammar at byte 8"},
      {"1abc:x", "it breaks the URL grammar at byte 4"},
      {"https://localhost:65536/", "its port is not a number from 0 to 65535"},
      {"https://h:/", "its port is not a number from 0 to 65535"},
      {"https:///path", "it has no host"},
      {"mailto:someone@example.com", "it has no host"},
      {"/relative/path", "it has no scheme"},
      {"", "it has no scheme"},
  };
  for (const auto& [text, why] : cases) {
    auto url = shell::parse_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().message, "`" + text + "` is not an absolute URL: " + why);
  }
}

TEST(Url, ARefusalShowsALongAddressCutShort) {
  const std::string text = "https://" + std::string(1 << 20, 'a') + ":x/";
  auto url = shell::parse_url(text);
  ASSERT_FALSE(url);
  EXPECT_LT(url.error().message.size(), 400u);
}

// A host name is the same in any case; an origin as a page sees it writes it in lower case.
TEST(Url, OriginsNameTheirHostInAnyCase) {
  const std::pair<std::string, std::string> origins[] = {
      {"HTTP://LocalHost:1420/x?y", "http://localhost:1420"},
      {"https://Lessons.EXAMPLE/getAllLessons", "https://lessons.example"},
      {"http://[::A]:80/", "http://[::a]:80"},
      {"lumavo://localhost/", "lumavo://localhost"},
  };
  for (const auto& [text, origin] : origins) {
    auto url = shell::parse_url(text);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(shell::origin_of(*url), origin) << text;
  }

  struct Case {
    std::string uri, origin;
    bool at;
  };
  const Case cases[] = {
      {"lumavo://localhost/", "lumavo://localhost", true},
      {"lumavo://LocalHost/about?x=1", "lumavo://localhost", true},
      {"lumavo://LOCALHOST", "lumavo://localhost", true},
      {"lumavo://localhost?x", "lumavo://localhost", true},
      {"lumavo://localhost#f", "lumavo://localhost", true},
      {"http://LocalHost:1420/src/main.js", "http://localhost:1420", true},
      {"http://[::A]:80/", "http://[::a]:80", true},
      {"LUMAVO://localhost/", "lumavo://localhost", false},  // the engines write schemes in lower case
      {"lumavo://localhost.example/", "lumavo://localhost", false},
      {"lumavo://localhost@example/", "lumavo://localhost", false},
      {"lumavo://localhost:1/", "lumavo://localhost", false},
      {"lumavo://localhos", "lumavo://localhost", false},
      {"lumavo:/localhost/", "lumavo://localhost", false},
      {"http://localhost:14200/", "http://localhost:1420", false},
      {"http://localhost/", "http://localhost:1420", false},
      {"", "lumavo://localhost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::at_origin(c.uri, c.origin), c.at) << c.uri << " at " << c.origin;
  }

  EXPECT_TRUE(shell::same_host("LocalHost", "localhost"));
  EXPECT_TRUE(shell::same_host("[FE80::1]", "[fe80::1]"));
  EXPECT_FALSE(shell::same_host("localhost", "localhost."));
  EXPECT_FALSE(shell::same_host("localhost", "localhost2"));
}

}  // namespace
