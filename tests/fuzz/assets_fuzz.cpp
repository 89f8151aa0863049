// Request address → asset key, entry and content type. The table is a small one laid out like the web
// build, compressed when the target starts. Every address is answered (the page shell is there to fall back
// on) with the body of one entry, a content type and at most one note; keys are always UTF-8.
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "tests/fuzz/check.hpp"

namespace {

struct File {
  std::string_view key;
  std::string_view content;
};

// Sorted by key, as the packer writes them.
constexpr std::array<File, 8> kFiles{{
    {"/assets/index-fixture.css", "body{margin:0}"},
    {"/assets/index-fixture.js", "console.log('lumavo')"},
    {"/docs/index.html", "<!doctype html><title>docs</title>"},
    {"/guide.html", "<html><body>guide</body></html>"},
    {"/index.html", "<!DOCTYPE html><html><head></head><body><div id=app></div></body></html>"},
    {"/layui/font/iconfont.woff2", "wOF2\x00\x01\x00\x00"},
    {"/logo.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    {"/\xE8\xAF\xBE\xE7\xA8\x8B.txt", "课程列表"},
}};

struct Table {
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<shell::AssetEntry> entries;
  shell::AssetTable table;
};

const Table& table() {
  static const Table built = [] {
    Table t;
    t.streams.reserve(kFiles.size());
    for (const File& file : kFiles) {
      std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(file.content.size()) + 16);
      std::size_t stream_size = stream.size();
      const bool done = BrotliEncoderCompress(
          BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, file.content.size(),
          reinterpret_cast<const std::uint8_t*>(file.content.data()), &stream_size, stream.data());
      fuzz::require(done, "the table could not be compressed");
      stream.resize(stream_size);
      t.streams.push_back(std::move(stream));
      t.entries.push_back({file.key, t.streams.back(), file.content.size()});
    }
    t.table = shell::AssetTable(t.entries);
    return t;
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const std::string key = shell::request_key(path);
  fuzz::require(key.starts_with('/') || !path.substr(0, path.find_first_of("?#")).starts_with('/'),
                "a key lost its leading /", key);
  fuzz::require(fuzz::valid_utf8(key), "a key is not UTF-8", key);

  int notes = 0;
  const auto served = shell::serve(table().table, path, [&](std::string_view line) {
    ++notes;
    fuzz::require(line.find('\n') == std::string_view::npos, "a note spans lines", line);
  });
  fuzz::require(served.has_value(), "an address was not answered though the page shell is there", path);
  fuzz::require(notes <= 1, "more than one note for one request");
  const auto file = std::ranges::find(kFiles, served->body, &File::content);
  fuzz::require(file != kFiles.end(), "the body is none of the table's files", served->body);
  fuzz::require(served->content_type.find('/') != std::string_view::npos, "no content type", served->content_type);
  fuzz::require(notes == 0 || file->key != key, "a note for an address that was found");

  const auto type = shell::content_type(std::span(data, size), path);
  fuzz::require(type.find('/') != std::string_view::npos, "no content type for these bytes", type);
  return 0;
}
