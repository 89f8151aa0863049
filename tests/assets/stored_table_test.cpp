// A packed asset table against the folder it was packed from (kAssetDist): compiled once and linked into one
// program for every table that the build makes, the product's included, each naming its own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/asset_table.hpp"
#include "shell/assets.hpp"
#include "support.hpp"

// The folder the program's table was packed from.
extern const char* const kAssetDist;

namespace {

namespace fs = std::filesystem;
using shell::AssetEntry;

const fs::path kDist = kAssetDist;

// WBITS at the start of a Brotli stream (RFC 7932, section 9.1); empty for a stream or a code that is not
// valid there.
std::optional<int> window_bits(std::span<const std::uint8_t> stream) {
  if (stream.empty()) {
    return std::nullopt;
  }
  const std::uint8_t first = stream[0];
  if ((first & 1) == 0) {
    return 16;
  }
  if (const int n = (first >> 1) & 7; n != 0) {
    return 17 + n;
  }
  const int m = (first >> 4) & 7;
  if (m == 1) {
    return std::nullopt;
  }
  return m == 0 ? 17 : 8 + m;
}

TEST(WindowBits, ReadsTheStreamHeader) {
  const std::array<std::pair<std::uint8_t, std::optional<int>>, 8> cases{{
      {0x06, 16},            // a one-byte empty stream
      {0x01, 17},            // 1 000 000
      {0x03, 18},            // 1 001
      {0x0B, 22},            // 1 101
      {0x8B, 22},            // later bits belong to the first meta-block
      {0x0F, 24},            // 1 111
      {0x21, 10},            // 1 000 010
      {0x11, std::nullopt},  // 1 000 001: invalid
  }};
  for (const auto& [first, expected] : cases) {
    const std::array<std::uint8_t, 1> stream{first};
    EXPECT_EQ(window_bits(stream), expected) << int{first};
  }
  EXPECT_EQ(window_bits({}), std::nullopt);
}

std::string key_of(const fs::path& file) {
  const std::u8string relative = file.lexically_relative(kDist).generic_u8string();
  return "/" + std::string(relative.begin(), relative.end());
}

TEST(StoredTable, HoldsEveryFileOfTheFolderAndNothingElse) {
  ASSERT_TRUE(fs::is_directory(kDist)) << kDist;
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kDist)) {
    if (entry.is_regular_file()) {
      files.insert(key_of(entry.path()));
    }
  }
  std::set<std::string> keys;
  for (const AssetEntry& entry : host::asset_table().entries()) {
    keys.emplace(entry.key);
  }
  EXPECT_EQ(keys, files);
  EXPECT_TRUE(keys.contains("/index.html"));
}

TEST(StoredTable, KeysAreStrictlyOrderedSoLookupsFindThem) {
  const auto entries = host::asset_table().entries();
  EXPECT_TRUE(std::ranges::adjacent_find(entries, std::ranges::greater_equal{}, &AssetEntry::key) == entries.end());
  for (const AssetEntry& entry : entries) {
    EXPECT_EQ(host::asset_table().find(entry.key), &entry) << entry.key;
  }
}

TEST(StoredTable, EveryEntryIsOneTwentyTwoBitStreamOfItsFile) {
  for (const AssetEntry& entry : host::asset_table().entries()) {
    const std::string plain = assets_test::read_file(assets_test::file_of(kDist, entry.key));
    EXPECT_EQ(entry.plain_size, fs::file_size(assets_test::file_of(kDist, entry.key))) << entry.key;
    EXPECT_EQ(window_bits(entry.data), 22) << entry.key;
    const auto body = shell::decompress(entry);
    ASSERT_TRUE(body.has_value()) << body.error().message;
    EXPECT_EQ(body->size(), entry.plain_size) << entry.key;
    EXPECT_TRUE(*body == plain) << entry.key << " differs from its file";
  }
}

// What each kind of file in our web builds is served as, when asked for by its own key.
struct ServedAs {
  std::string_view suffix;
  std::string_view type;
};

constexpr std::array kServedAs{
    ServedAs{".html", "text/html"},
    ServedAs{".js", "text/javascript"},
    ServedAs{".css", "text/css"},
    ServedAs{".eot", "text/html"},
    ServedAs{".svg", "image/svg+xml"},
    ServedAs{".ttf", "application/font-sfnt"},
    ServedAs{".woff", "application/font-woff"},
    ServedAs{".woff2", "application/font-woff"},
    ServedAs{".txt", "text/plain"},
};

// Every byte but the unreserved ones and "/" escaped, so any key survives the trip through request_key.
std::string percent_encoded(std::string_view key) {
  static constexpr std::string_view kKeep = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : key) {
    if (kKeep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

TEST(StoredTable, EveryEntryIsServedAsItsKindWithoutANote) {
  for (const AssetEntry& entry : host::asset_table().entries()) {
    const auto kind =
        std::ranges::find_if(kServedAs, [&entry](const ServedAs& s) { return entry.key.ends_with(s.suffix); });
    ASSERT_NE(kind, kServedAs.end()) << "no expected type for " << entry.key;
    std::vector<std::string> paths{percent_encoded(entry.key) + "?v=1#x"};
    if (entry.key.find_first_of("?#%") == std::string_view::npos) {
      paths.emplace_back(entry.key);  // as it stands, too
    }
    for (const std::string& path : paths) {
      std::vector<std::string> lines;
      const auto served =
          shell::serve(host::asset_table(), path, [&lines](std::string_view line) { lines.emplace_back(line); });
      ASSERT_TRUE(served.has_value()) << served.error().message;
      EXPECT_EQ(served->content_type, kind->type) << path;
      EXPECT_EQ(served->body.size(), entry.plain_size) << path;
      EXPECT_TRUE(lines.empty()) << path;
    }
  }
}

std::string bytes_of(const AssetEntry& entry) { return assets_test::string_of(entry.data); }

// Damage that no Brotli decoder may accept, on a copy of each real entry.
struct Damage {
  std::string_view what;
  std::string (*stream)(const AssetEntry&);
  std::size_t (*plain_size)(const AssetEntry&);
  bool needs_content = false;  // makes no sense for an empty file
};

constexpr std::array kDamages{
    Damage{"cut in half", [](const AssetEntry& e) { return bytes_of(e).substr(0, e.data.size() / 2); },
           [](const AssetEntry& e) { return e.plain_size; }},
    Damage{"last byte missing", [](const AssetEntry& e) { return bytes_of(e).substr(0, e.data.size() - 1); },
           [](const AssetEntry& e) { return e.plain_size; }},
    Damage{"no bytes at all", [](const AssetEntry&) { return std::string(); },
           [](const AssetEntry& e) { return e.plain_size; }},
    Damage{"a byte after the end", [](const AssetEntry& e) { return bytes_of(e) + '\0'; },
           [](const AssetEntry& e) { return e.plain_size; }},
    Damage{"invalid window code", [](const AssetEntry& e) { return "\x11" + bytes_of(e).substr(1); },
           [](const AssetEntry& e) { return e.plain_size; }},
    Damage{"plain size one too large", [](const AssetEntry& e) { return bytes_of(e); },
           [](const AssetEntry& e) { return e.plain_size + 1; }},
    Damage{"plain size one too small", [](const AssetEntry& e) { return bytes_of(e); },
           [](const AssetEntry& e) { return e.plain_size - 1; }, true},
};

TEST(StoredTable, DamagedStreamsAreErrors) {
  for (const AssetEntry& entry : host::asset_table().entries()) {
    for (const Damage& damage : kDamages) {
      if (damage.needs_content && entry.plain_size == 0) {
        continue;
      }
      const std::string stream = damage.stream(entry);
      const AssetEntry damaged{entry.key, assets_test::bytes_of(stream), damage.plain_size(entry)};
      const auto body = shell::decompress(damaged);
      EXPECT_FALSE(body.has_value()) << entry.key << ", " << damage.what;
      if (!body) {
        EXPECT_TRUE(body.error().message.starts_with("asset " + std::string(entry.key) + ": ")) << body.error().message;
      }
    }
  }
}

// Brotli has no checksum, so a flipped bit may still decode; what must hold is that it never crashes and
// never answers with a body of another size.
TEST(StoredTable, FlippedBitsNeverGiveABodyOfAnotherSize) {
  for (const AssetEntry& entry : host::asset_table().entries()) {
    std::string stream = bytes_of(entry);
    const std::size_t step = std::max<std::size_t>(1, stream.size() / 64);
    for (std::size_t at = 0; at < stream.size(); at += step) {
      for (const std::uint8_t bit : std::array<std::uint8_t, 3>{0x01, 0x10, 0x80}) {
        stream[at] = static_cast<char>(stream[at] ^ bit);
        const auto body = shell::decompress({entry.key, assets_test::bytes_of(stream), entry.plain_size});
        if (body) {
          EXPECT_EQ(body->size(), entry.plain_size) << entry.key << " at " << at;
        }
        stream[at] = static_cast<char>(stream[at] ^ bit);
      }
    }
  }
}

}  // namespace
