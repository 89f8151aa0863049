// The serving rules: request path to key, lookup and fallback, content type, and all of them together over
// the fixture folder packed by the build (FIXTURE_DIST).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "host/asset_table.hpp"
#include "shell/assets.hpp"
#include "support.hpp"

namespace {

using namespace std::string_literals;
using assets_test::bytes_of;
using shell::AssetEntry;
using shell::AssetTable;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// `path` is the request path as it arrives, `key` what `request_key` must make of it.
struct KeyCase {
  std::string path;
  std::string key;
};

// The order of the steps matters: cut at the first "?" or "#", drop one trailing "/", turn an
// empty rest into "/index.html", then decode. "/about/?x=1" becomes "/about/" and then "/about",
// while "/about%2F" keeps its slash because it is decoded after the trim. Decoding runs once, so
// "/%2541" gives "/%41" and not "/A".
TEST(RequestKey, CutsTrimsAndDecodes) {
  // How many U+FFFD appear depends on how far the bytes could still begin a valid character. E8 AF
  // is a good start cut short, so it gives one. C0 can start nothing and AF is a stray
  // continuation byte, so they give two. E0 80, ED A0 and F4 90 break the rule for the second byte
  // (overlong form, surrogate, above U+10FFFF), so each of their bytes counts alone. The last row
  // needs the `s` suffix, or the string would end at its NUL.
  const std::vector<KeyCase> cases{
      // query, fragment, trailing "/", the empty path
      {"/", "/index.html"},
      {"", "/index.html"},
      {"?x=1", "/index.html"},
      {"/about", "/about"},
      {"/about/", "/about"},
      {"/about//", "/about/"},
      {"/about?x=1", "/about"},
      {"/about/?x=1", "/about"},
      {"/about#top", "/about"},
      {"/a?b#c", "/a"},
      {"/a#b?c", "/a"},
      {"/layui/font/iconfont.woff2?v=282", "/layui/font/iconfont.woff2"},
      // percent-decoding happens after the cut and the trim
      {"/about%3Fx=1", "/about?x=1"},
      {"/about%23top", "/about#top"},
      {"/about%2F", "/about/"},
      {"/layui/css/layui%2Ecss", "/layui/css/layui.css"},
      {"/layui%2fcss%2Flayui.css", "/layui/css/layui.css"},
      {"/docs/%E8%AF%BE%E7%A8%8B%20list.txt", "/docs/课程 list.txt"},
      {"/docs/课程 list.txt", "/docs/课程 list.txt"},
      {"/%41%42", "/AB"},
      // a "%" without two hex digits stays
      {"/100%", "/100%"},
      {"/%4", "/%4"},
      {"/%4g", "/%4g"},
      {"/%zz", "/%zz"},
      {"/%%41", "/%A"},
      {"/%2541", "/%41"},
      // dot segments are just characters of a key
      {"/../../etc/passwd", "/../../etc/passwd"},
      {"/%2E%2E/%2e%2e/etc/passwd", "/../../etc/passwd"},
      // bytes that are not UTF-8: one U+FFFD per maximal ill-formed subpart
      {"/%FF%FE", "/" + kFffd + kFffd},
      {"/%C0%AF", "/" + kFffd + kFffd},
      {"/%E8%AF", "/" + kFffd},
      {"/%E8%AFx", "/" + kFffd + "x"},
      {"/%E0%80%80", "/" + kFffd + kFffd + kFffd},
      {"/%ED%A0%80", "/" + kFffd + kFffd + kFffd},
      {"/%ED%9F%BF", "/\xED\x9F\xBF"},
      {"/%F0%9F%98%80", "/\xF0\x9F\x98\x80"},
      {"/%F0%9F%98", "/" + kFffd},
      {"/%F0%9F%98%41", "/" + kFffd + "A"},
      {"/%F4%8F%BF%BF", "/\xF4\x8F\xBF\xBF"},
      {"/%F4%90%80%80", "/" + kFffd + kFffd + kFffd + kFffd},
      {"/%80", "/" + kFffd},
      {"/\xFF", "/" + kFffd},
      {"/a%00b", "/a\0b"s},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(shell::request_key(c.path), c.key) << "path: " << c.path;
  }
}

// No step may limit or shorten a path. The first half cuts and trims behind a segment of 100 KiB;
// the second decodes 20480 characters, 9 bytes each when encoded and 3 when decoded.
TEST(RequestKey, VeryLongPathIsKeptWhole) {
  const std::string segment(100 * 1024, 'a');
  EXPECT_EQ(shell::request_key("/" + segment + "/?q"), "/" + segment);
  std::string encoded = "/";
  for (int i = 0; i < 20 * 1024; ++i) {
    encoded += "%E8%AF%BE";
  }
  std::string decoded = "/";
  for (int i = 0; i < 20 * 1024; ++i) {
    decoded += "课";
  }
  EXPECT_EQ(shell::request_key(encoded), decoded);
}

// Keys in byte order, as the packer writes them; data is not needed for lookups.
constexpr std::array kLookupEntries{
    AssetEntry{"/A", {}, 0},      AssetEntry{"/a", {}, 0},
    AssetEntry{"/a.html", {}, 0}, AssetEntry{"/a/index.html", {}, 0},
    AssetEntry{"/ab", {}, 0},     AssetEntry{"/index.html", {}, 0},
    AssetEntry{"/z", {}, 0},      AssetEntry{"/\xE8\xAF\xBE", {}, 0},
};

// The entries must be sorted by unsigned byte, as string_view compares: "." (0x2E) puts "/a.html"
// before "/a/index.html", and the key starting with 0xE8 after the slash comes after "/z".
TEST(AssetTable, FindsExactKeysOnly) {
  const AssetTable table(kLookupEntries);
  for (const AssetEntry& entry : kLookupEntries) {
    const AssetEntry* found = table.find(entry.key);
    ASSERT_NE(found, nullptr) << entry.key;
    // Compares addresses: the table hands out pointers into the array it was given, not copies, so
    // that array has to outlive the table.
    EXPECT_EQ(found, &entry);
  }
  // Keys that fall before the first entry, between two and after the last, with near misses among
  // them: an entry cut short ("/a.htm"), one with more behind it ("/abc"), and half a character
  // ("/\xE8\xAF").
  for (const std::string_view absent :
       {"", "/", "/0", "/B", "/a.htm", "/aa", "/abc", "/index.htm", "/zz", "/\xE8\xAF", "/\xFF", "/a/index.html/"}) {
    EXPECT_EQ(table.find(absent), nullptr) << absent;
  }
  // A default-constructed table is empty and can be searched.
  EXPECT_EQ(AssetTable().find("/index.html"), nullptr);
}

// `lines` holds the exact notes expected, in order; it is empty when the key itself is found.
struct FallbackCase {
  std::string key;
  const char* served;  // null: nothing to serve
  std::vector<std::string> lines;
};

// The note is written once, when the key itself misses, and names only the first alternative. So
// "/b" is reported as "trying /b.html" even where "/b/index.html" or the page shell is served in
// the end.
TEST(ResolveAsset, TriesTheFourStepsInOrderAndNotesTheMissOnce) {
  const AssetTable table(kLookupEntries);
  // Has neither "/a" nor "/b" nor "/b.html", so that steps 2, 3 and 4 can each be the one that
  // answers. "/a" has a candidate for both step 2 and step 3, which shows which goes first.
  const std::array<AssetEntry, 4> later_steps{AssetEntry{"/a.html", {}, 0}, AssetEntry{"/a/index.html", {}, 0},
                                              AssetEntry{"/b/index.html", {}, 0}, AssetEntry{"/index.html", {}, 0}};
  const AssetTable later(later_steps);
  // Without "/index.html" the last step has nothing to give, and the result is null.
  const std::array<AssetEntry, 2> no_shell{AssetEntry{"/a", {}, 0}, AssetEntry{"/b.html", {}, 0}};
  const AssetTable shell_missing(no_shell);
  // Keys are taken as they are, since trimming belongs to `request_key`: "/ab/" does not find
  // "/ab" here. Control characters are escaped in the note, so a key cannot start a new line or
  // send a terminal sequence; U+009B is one too, though it takes two bytes. Its literal is split
  // because "\x9B2" would be read as a single escape.
  const std::vector<std::pair<const AssetTable*, FallbackCase>> cases{
      // step 1: the key itself, silently
      {&table, {"/a", "/a", {}}},
      {&table, {"/a.html", "/a.html", {}}},
      {&table, {"/index.html", "/index.html", {}}},
      {&table, {"/\xE8\xAF\xBE", "/\xE8\xAF\xBE", {}}},
      // step 2: key + ".html", which wins over step 3
      {&table, {"/a/index", "/a/index.html", {"asset not found: /a/index; trying /a/index.html"}}},
      {&later, {"/a", "/a.html", {"asset not found: /a; trying /a.html"}}},
      {&shell_missing, {"/b", "/b.html", {"asset not found: /b; trying /b.html"}}},
      // step 3: key + "/index.html"
      {&later, {"/b", "/b/index.html", {"asset not found: /b; trying /b.html"}}},
      // step 4: the page shell
      {&later, {"/c", "/index.html", {"asset not found: /c; trying /c.html"}}},
      {&table, {"/ab/", "/index.html", {"asset not found: /ab/; trying /ab/.html"}}},
      {&table, {"/nothing.js", "/index.html", {"asset not found: /nothing.js; trying /nothing.js.html"}}},
      {&table, {"", "/index.html", {"asset not found: ; trying .html"}}},
      // the note stays one line, whatever the key holds
      {&table, {"/x\ny\r\x7F", "/index.html", {"asset not found: /x\\x0Ay\\x0D\\x7F; trying /x\\x0Ay\\x0D\\x7F.html"}}},
      {&table,
       {"/\xC2\x9B"
        "2J",
        "/index.html",
        {"asset not found: /\\u009B2J; trying /\\u009B2J.html"}}},
      // nothing at all without the page shell
      {&shell_missing, {"/c", nullptr, {"asset not found: /c; trying /c.html"}}},
  };
  for (const auto& [in, c] : cases) {
    // Collected afresh for each case, so comparing the whole vector catches a repeated note as
    // well as a missing one.
    std::vector<std::string> lines;
    const AssetEntry* entry =
        shell::resolve_asset(*in, c.key, [&lines](std::string_view line) { lines.emplace_back(line); });
    if (c.served == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.key;
    } else {
      // ASSERT, as the next line dereferences the pointer.
      ASSERT_NE(entry, nullptr) << c.key;
      EXPECT_EQ(entry->key, c.served) << c.key;
    }
    EXPECT_EQ(lines, c.lines) << c.key;
  }
  // No sink, no note, same answer.
  EXPECT_EQ(shell::resolve_asset(later, "/b", {})->key, "/b/index.html");
}

// `head` is a std::string because many signatures contain NUL bytes; `path` supplies only the
// extension.
struct TypeCase {
  std::string_view what;
  std::string head;
  std::string_view path;
  std::string_view type;
};

// A path ending in ".svg" settles the type without a look at the bytes. Otherwise a known
// signature wins over the extension, and an extension that is unknown or absent gives "text/html".
TEST(ContentType, LeadingBytesThenExtension) {
  // The "LP" mark of an embedded OpenType font stands at byte 34, behind 16 + 18 bytes. Neither
  // the mark nor ".eot" is known to the rules, so the answer is the "text/html" default.
  const std::string eot_header =
      "\x40\x00\x00\x00\x10\x00\x00\x00\x01\x00\x02\x00\x00\x00\x00\x00"s + std::string(18, '\0') + "\x4C\x50"s;
  // In the signature rows the extension disagrees with the bytes, so the expected type can come
  // only from the bytes. The near misses show how much must match: "true" is a font with a NUL
  // behind it but not in "true story", RIFF needs WEBP or WAVE at byte 8, and a tag name must be
  // followed by a space or ">", so "<htmlx>" and "<html" do not count. Literals are split before
  // "ftypisom" and "AVI" because "f" and "A" would continue the hexadecimal escape.
  const std::vector<TypeCase> cases{
      // fonts
      {"woff", "wOFF\x00\x01\x00\x00"s, "f.bin", "application/font-woff"},
      {"woff2", "wOF2\x00\x01\x00\x00"s, "layui/font/iconfont.woff2", "application/font-woff"},
      {"truetype", "\x00\x01\x00\x00\x00\x0B\x00\x80"s, "f.txt", "application/font-sfnt"},
      {"apple truetype", "true\x00\x0B\x00\x80"s, "f", "application/font-sfnt"},
      {"opentype", "OTTO\x00\x0B\x00\x80"s, "f.js", "application/font-sfnt"},
      {"embedded opentype is not recognised", eot_header, "layui/font/iconfont.eot", "text/html"},
      // images
      {"png", "\x89PNG\r\n\x1A\n\x00\x00"s, "x.txt", "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "x.txt", "image/jpeg"},
      {"gif87a", "GIF87a\x01\x00"s, "x.txt", "image/gif"},
      {"gif89a", "GIF89a\x01\x00"s, "x.txt", "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "x.txt", "image/webp"},
      {"bmp", "BM\x3A\x00\x00\x00\x00\x00\x00\x00\x36\x00"s, "x.txt", "image/bmp"},
      {"ico", "\x00\x00\x01\x00\x01\x00\x10\x10"s, "x.txt", "image/vnd.microsoft.icon"},
      // audio and video
      {"mp4",
       "\x00\x00\x00\x20"
       "ftypisom"s,
       "v.txt", "video/mp4"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s, "v.txt", "video/webm"},
      {"ogg", "OggS\x00\x02"s, "v.txt", "audio/ogg"},
      {"mp3 with tag", "ID3\x04\x00\x00"s, "a.txt", "audio/mpeg"},
      {"mp3 frame fb", "\xFF\xFB\x90\x64"s, "a.txt", "audio/mpeg"},
      {"mp3 frame f3", "\xFF\xF3\x90\x64"s, "a.txt", "audio/mpeg"},
      {"mp3 frame f2", "\xFF\xF2\x90\x64"s, "a.txt", "audio/mpeg"},
      {"wav", "RIFF\x24\x08\x00\x00WAVEfmt "s, "a.txt", "audio/wav"},
      // archives and documents
      {"zip", "PK\x03\x04\x14\x00"s, "z.txt", "application/zip"},
      {"empty zip", "PK\x05\x06\x00\x00"s, "z.txt", "application/zip"},
      {"spanned zip", "PK\x07\x08\x00\x00"s, "z.txt", "application/zip"},
      {"gzip", "\x1F\x8B\x08\x00"s, "z.txt", "application/gzip"},
      {"7z", "7z\xBC\xAF\x27\x1C\x00\x04"s, "z.txt", "application/x-7z-compressed"},
      {"rar", "Rar!\x1A\x07\x01\x00"s, "z.txt", "application/vnd.rar"},
      {"pdf", "%PDF-1.7\n"s, "d.txt", "application/pdf"},
      // markup
      {"doctype", "<!DOCTYPE html>\n<html>", "a.js", "text/html"},
      {"doctype lower case", "<!doctype html><title>", "a.css", "text/html"},
      {"doctype mixed case", "<!DocType HTML >", "a.json", "text/html"},
      {"html tag after white space", " \t\r\n<html lang=\"en\">", "a.txt", "text/html"},
      {"html tag after a byte order mark", "\xEF\xBB\xBF<HTML>", "a.txt", "text/html"},
      {"byte order mark then white space", "\xEF\xBB\xBF\n  <head>", "a.txt", "text/html"},
      {"body tag", "<body>", "a.txt", "text/html"},
      {"xml declaration", "<?xml version=\"1.0\"?><a/>", "a.txt", "text/xml"},
      {"xml declaration after white space", "\n<?XML version=\"1.0\"?>", "a.json", "text/xml"},
      // near misses fall through to the extension
      {"tag name goes on", "<htmlx>", "a.txt", "text/plain"},
      {"tag cut short", "<html", "a.txt", "text/plain"},
      {"not a leading tag", "x<html>", "a.txt", "text/plain"},
      {"other tag", "<div>", "a.txt", "text/plain"},
      {"text starting with true", "true story", "a.txt", "text/plain"},
      {"json true", "true", "a.json", "application/json"},
      {"text starting with BM", "BMW 320i specs", "a.txt", "text/plain"},
      {"text starting with ID", "IDs", "a.txt", "text/plain"},
      {"woff signature cut short", "wOF", "a.txt", "text/plain"},
      {"riff of another kind",
       "RIFF\x24\x00\x00\x00"
       "AVI LIST"s,
       "a.txt", "text/plain"},
      {"empty body", "", "a.txt", "text/plain"},
      // ".svg" skips the leading bytes
      {"svg with xml declaration", "<?xml version=\"1.0\"?><svg/>", "layui/font/iconfont.svg", "image/svg+xml"},
      {"page shell asked for as svg", "<!DOCTYPE html><html>", "missing.svg", "image/svg+xml"},
      {"png bytes asked for as svg", "\x89PNG\r\n\x1A\n"s, "x.svg", "image/svg+xml"},
      {"svg in a folder name only", "<?xml version=\"1.0\"?>", "a.svg/b", "text/xml"},
      // the extension table
      {"js", "let a;", "a.js", "text/javascript"},
      {"mjs", "let a;", "a.mjs", "text/javascript"},
      {"css", "a{}", "a.css", "text/css"},
      {"less", "a{}", "a.less", "text/css"},
      {"sass", "a{}", "a.sass", "text/css"},
      {"styl", "a{}", "a.styl", "text/css"},
      {"html", "hello", "a.html", "text/html"},
      {"json", "{}", "a.json", "application/json"},
      {"jsonld", "{}", "a.jsonld", "application/ld+json"},
      {"csv", "a,b", "a.csv", "text/csv"},
      {"ico", "x", "favicon.ico", "image/vnd.microsoft.icon"},
      {"svg", "<svg/>", "a.svg", "image/svg+xml"},
      {"mp4", "x", "a.mp4", "video/mp4"},
      {"bin", "x", "a.bin", "application/octet-stream"},
      {"rtf", "{\\rtf1}", "a.rtf", "application/rtf"},
      {"txt", "x", "a.txt", "text/plain"},
      {"last dot wins", "x", "a.css.js", "text/javascript"},
      {"unknown extension", "x", "a.eot", "text/html"},
      {"extension is case-sensitive", "x", "a.JS", "text/html"},
      {"no dot", "x", "about", "text/html"},
      {"empty path", "x", "", "text/html"},
      {"dot at the end", "x", "a.", "text/html"},
      {"dot in a folder name", "x", "a.js/b", "text/html"},
  };
  for (const TypeCase& c : cases) {
    // The row's name is printed on failure, as many heads are binary.
    EXPECT_EQ(shell::content_type(bytes_of(c.head), c.path), c.type) << c.what;
  }
}

// ---- Everything together, over the packed fixture folder ----

struct ServeCase {
  // The address as requested, with its query, fragment and percent escapes still in it.
  std::string path;
  std::string served;  // key of the entry whose bytes come back
  std::string_view type;
  // Notes expected from the whole run; none where the decoded key is an entry itself.
  std::vector<std::string> lines;
};

// Does no escaping or shortening: rows whose key is changed in the note pass the changed text.
std::string note(const std::string& key) { return "asset not found: " + key + "; trying " + key + ".html"; }

// The type follows the path that was asked for, not the entry that was found: "/nothing.svg" gets
// the bytes of the page shell but the type "image/svg+xml". Paths with dot segments are looked up
// as plain keys, match none, and end at the page shell like any other miss.
TEST(Serve, RequestAddressToEntryTypeAndNote) {
  // With the leading "/" the key has 102400 + 1 = 102401 bytes, and the note shows the "/" and 119
  // more. In the row with "%0A" the limit counts decoded bytes: "/", the line feed and 118 more
  // make 120, although the line feed is displayed as four characters.
  const std::string long_segment(100 * 1024, 'x');
  // FF and FE can never occur in UTF-8, so the key in the note has one U+FFFD for each.
  const std::string bad = "/" + kFffd + kFffd;
  const std::vector<ServeCase> cases{
      {"/", "/index.html", "text/html", {}},
      {"", "/index.html", "text/html", {}},
      {"/about", "/index.html", "text/html", {note("/about")}},
      {"/about/", "/index.html", "text/html", {note("/about")}},
      {"/about?x=1", "/index.html", "text/html", {note("/about")}},
      {"/about?poster=a%2Fb.png&videoUrl=https%3A%2F%2Fx%2Fv.mp4", "/index.html", "text/html", {note("/about")}},
      {"/index.html", "/index.html", "text/html", {}},
      {"/layui/font/iconfont.woff2?v=282", "/layui/font/iconfont.woff2", "application/font-woff", {}},
      {"/layui/font/iconfont.woff?v=282#iefix", "/layui/font/iconfont.woff", "application/font-woff", {}},
      {"/layui/font/iconfont.ttf", "/layui/font/iconfont.ttf", "application/font-sfnt", {}},
      {"/layui/font/iconfont.eot?v=282#iefix", "/layui/font/iconfont.eot", "text/html", {}},
      {"/layui/font/iconfont.svg", "/layui/font/iconfont.svg", "image/svg+xml", {}},
      {"/layui/css/layui.css", "/layui/css/layui.css", "text/css", {}},
      {"/layui/layui.js", "/layui/layui.js", "text/javascript", {}},
      {"/assets/index-fixture.js", "/assets/index-fixture.js", "text/javascript", {}},
      {"/logo.svg", "/logo.svg", "image/svg+xml", {}},
      {"/nothing.js", "/index.html", "text/html", {note("/nothing.js")}},
      {"/nothing.svg", "/index.html", "image/svg+xml", {note("/nothing.svg")}},
      {"/layui/css/layui%2Ecss", "/layui/css/layui.css", "text/css", {}},
      {"/layui%2Fcss%2Flayui.css", "/layui/css/layui.css", "text/css", {}},
      {"/docs/%E8%AF%BE%E7%A8%8B%20list.txt", "/docs/课程 list.txt", "text/plain", {}},
      {"/docs/empty.txt", "/docs/empty.txt", "text/plain", {}},
      {"/guide", "/guide.html", "text/html", {note("/guide")}},
      {"/docs", "/docs/index.html", "text/html", {note("/docs")}},
      {"/docs/", "/docs/index.html", "text/html", {note("/docs")}},
      {"/%FF%FE", "/index.html", "text/html", {note(bad)}},
      // A long path is named by its first 120 bytes and its length.
      {"/" + long_segment, "/index.html", "text/html", {note("/" + long_segment.substr(0, 119) + "… (102401 bytes)")}},
      {"/%0A" + long_segment,
       "/index.html",
       "text/html",
       {note("/\\x0A" + long_segment.substr(0, 118) + "… (102402 bytes)")}},
      {"/../../etc/passwd", "/index.html", "text/html", {note("/../../etc/passwd")}},
      {"/%2E%2E/%2E%2E/etc/passwd", "/index.html", "text/html", {note("/../../etc/passwd")}},
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html", {note("/../../etc/passwd")}},
      {"/%0Aasset%20not%20found",
       "/index.html",
       "text/html",
       {"asset not found: /\\x0Aasset not found; trying /\\x0Aasset not found.html"}},
  };
  // The table the build packed from FIXTURE_DIST. The bodies are compared with the files in that
  // folder, so the test also proves that packing and unpacking give back the same bytes, the empty
  // file included.
  const AssetTable& table = host::asset_table();
  for (const ServeCase& c : cases) {
    // Keeps failure messages readable for the two paths of 100 KiB.
    const std::string shown = c.path.substr(0, 80);
    std::vector<std::string> lines;
    const auto served = shell::serve(table, c.path, [&lines](std::string_view line) { lines.emplace_back(line); });
    // ASSERT, because reading the value of a failed result is undefined; its message is printed
    // instead.
    ASSERT_TRUE(served.has_value()) << shown << ": " << served.error().message;
    // A fallback answers 200 as well, so a page's own routes such as "/about" load like the start
    // page.
    EXPECT_EQ(served->status, 200) << shown;
    EXPECT_EQ(served->content_type, c.type) << shown;
    EXPECT_EQ(served->body, assets_test::read_file(assets_test::file_of(FIXTURE_DIST, c.served))) << shown;
    EXPECT_EQ(lines, c.lines) << shown;
  }
}

// A table that holds one stylesheet and no "/index.html": direct hits must still work, and a miss
// must come back as an error.
TEST(Serve, FailsCleanlyWithoutThePageShell) {
  // A really packed entry is needed here, because serving unpacks the data; the entries with empty
  // data above do only for lookups.
  const AssetEntry* css = host::asset_table().find("/layui/css/layui.css");
  ASSERT_NE(css, nullptr);
  const std::array<AssetEntry, 1> entries{*css};
  const AssetTable table(entries);

  const auto found = shell::serve(table, "/layui/css/layui.css?v=1", {});
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(found->content_type, "text/css");

  std::vector<std::string> lines;
  const auto missing = shell::serve(table, "/about", [&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "asset not found: /about, and there is no /index.html to fall back on");
  // The note is written before the fallback fails, so the sink has its line even though the call
  // returns an error.
  EXPECT_EQ(lines, std::vector<std::string>{note("/about")});

  // "/" asks for "/index.html" itself, which an empty table cannot supply.
  EXPECT_FALSE(shell::serve(AssetTable(), "/", {}).has_value());
}

// Half of the packed data under the full `plain_size` must give an error, never part of a page.
// The request is for "/about", but the message names "/index.html", the entry whose data is
// damaged.
TEST(Serve, CorruptEntryIsAnErrorNotAnAnswer) {
  const AssetEntry* page = host::asset_table().find("/index.html");
  ASSERT_NE(page, nullptr);
  const std::array<AssetEntry, 1> entries{
      AssetEntry{page->key, page->data.first(page->data.size() / 2), page->plain_size}};
  const auto served = shell::serve(AssetTable(entries), "/about", {});
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().message, "asset /index.html: the stream is cut short");
}

}  // namespace
