// The asset table: the web build, one Brotli stream per file, compiled into the executable, and the rules
// by which requests to the program origin are answered from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

struct AssetEntry {
  std::string_view key;                // "/layui/css/layui.css"
  std::span<const std::uint8_t> data;  // one complete Brotli stream
  std::size_t plain_size;              // size of the file it came from
};

// Read-only, fixed at build time; lookups by exact key.
class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  std::span<const AssetEntry> entries() const { return entries_; }
  const AssetEntry* find(std::string_view key) const;

 private:
  std::span<const AssetEntry> entries_;  // sorted by key
};

// Request path to key: cut at "?" or "#", drop one trailing "/", percent-decode (bad UTF-8 becomes U+FFFD),
// empty means "/index.html".
std::string request_key(std::string_view path);

// Diagnostic sink for the fallback note; the shell writes it to standard error.
using Diagnostic = std::function<void(std::string_view line)>;

// The fallback chain: key, key + ".html", key + "/index.html", "/index.html". Null if even the page
// shell is missing.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view key, const Diagnostic& diagnostic);

// Content type from the leading bytes, then from the extension; `path` is the request path without its
// leading "/".
std::string_view content_type(std::span<const std::uint8_t> head, std::string_view path);

// Decompresses one stored entry into a buffer of exactly plain_size bytes.
std::expected<std::string, Error> decompress(const AssetEntry& entry);

struct ServedAsset {
  int status = 200;
  std::string_view content_type;
  std::string body;
};

// The whole rule set: request path (as it follows the origin, query and fragment included) to response.
std::expected<ServedAsset, Error> serve(const AssetTable& table, std::string_view path, const Diagnostic& diagnostic);

}  // namespace shell
