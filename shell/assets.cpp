#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace shell {

using namespace std::string_view_literals;

const AssetEntry* AssetTable::find(std::string_view key) const {
  const auto it = std::ranges::lower_bound(entries_, key, {}, &AssetEntry::key);
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

namespace {

// ---- Request path to key ----

constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 10; ++i) {
    table['0' + i] = static_cast<std::int8_t>(i);
  }
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::int8_t>(10 + i);
    table['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return table;
}();

int hex_value(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// "%xx" becomes its byte; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Well-formed UTF-8 by lead byte (Unicode table 3-7): sequence length and the range of the second byte;
// later bytes are always 80..BF. Lead bytes outside every row are never valid.
struct LeadByte {
  std::uint8_t first;
  std::uint8_t last;
  std::size_t length;
  std::uint8_t second_min;
  std::uint8_t second_max;
};

constexpr std::array<LeadByte, 9> kLeadBytes{{
    {0x00, 0x7F, 1, 0x00, 0x00},
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},  // no surrogates
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},  // nothing above U+10FFFF
}};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed prefix of the sequence starting at `at` (its full length when complete).
std::size_t valid_prefix(std::string_view bytes, std::size_t at, const LeadByte& lead) {
  std::size_t n = 1;
  for (; n < lead.length && at + n < bytes.size(); ++n) {
    const auto byte = static_cast<std::uint8_t>(bytes[at + n]);
    const std::uint8_t min = n == 1 ? lead.second_min : std::uint8_t{0x80};
    const std::uint8_t max = n == 1 ? lead.second_max : std::uint8_t{0xBF};
    if (byte < min || byte > max) {
      break;
    }
  }
  return n;
}

// Each maximal ill-formed subpart becomes one U+FFFD, as lossy UTF-8 decoders do.
std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    const auto lead =
        std::ranges::find_if(kLeadBytes, [byte](const LeadByte& l) { return byte >= l.first && byte <= l.last; });
    if (lead == kLeadBytes.end()) {
      out += kReplacement;
      ++at;
      continue;
    }
    const std::size_t n = valid_prefix(bytes, at, *lead);
    if (n == lead->length) {
      out += bytes.substr(at, n);
    } else {
      out += kReplacement;
    }
    at += n;
  }
  return out;
}

// ---- Fallback ----

constexpr std::string_view kPageShell = "/index.html";
constexpr std::array kFallbackSuffixes{".html"sv, "/index.html"sv};

// Control characters (C0, DEL and C1) are escaped so that a request path can neither break the diagnostic
// line nor drive the terminal it lands on.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) >= 0x80 &&
                    static_cast<std::uint8_t>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02X}", byte);
    } else if (c1) {
      out += fmt::format("\\u{:04X}", static_cast<std::uint8_t>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- Content type ----

// Leading bytes: `mask` has 0xFF where the byte must equal `pattern` and 0x00 where any byte will do;
// an empty mask means every byte must match.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

constexpr std::array kSignatures{
    Signature{"wOFF"sv, {}, "application/font-woff"sv},
    Signature{"wOF2"sv, {}, "application/font-woff"sv},
    // sfnt fonts: version tag, then the high byte of a table count that is far below 256.
    Signature{"\x00\x01\x00\x00\x00"sv, {}, "application/font-sfnt"sv},
    Signature{"true\x00"sv, {}, "application/font-sfnt"sv},
    Signature{"OTTO\x00"sv, {}, "application/font-sfnt"sv},
    Signature{"\x89PNG\r\n\x1A\n"sv, {}, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
    Signature{"GIF87a"sv, {}, "image/gif"sv},
    Signature{"GIF89a"sv, {}, "image/gif"sv},
    Signature{"RIFF\x00\x00\x00\x00WEBP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    // "BM", the file size, then two reserved words that are zero (so that text starting "BM" is not a bitmap).
    Signature{"BM\x00\x00\x00\x00\x00\x00\x00\x00"sv, "\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "image/bmp"sv},
    Signature{"\x00\x00\x01\x00"sv, {}, "image/vnd.microsoft.icon"sv},
    Signature{"\x00\x00\x00\x00"
              "ftyp"sv,
              "\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/mp4"sv},
    Signature{"\x1A\x45\xDF\xA3"sv, {}, "video/webm"sv},
    Signature{"OggS"sv, {}, "audio/ogg"sv},
    Signature{"ID3"sv, {}, "audio/mpeg"sv},
    Signature{"\xFF\xFB"sv, {}, "audio/mpeg"sv},
    Signature{"\xFF\xF3"sv, {}, "audio/mpeg"sv},
    Signature{"\xFF\xF2"sv, {}, "audio/mpeg"sv},
    Signature{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wav"sv},
    Signature{"PK\x03\x04"sv, {}, "application/zip"sv},
    Signature{"PK\x05\x06"sv, {}, "application/zip"sv},
    Signature{"PK\x07\x08"sv, {}, "application/zip"sv},
    Signature{"\x1F\x8B\x08"sv, {}, "application/gzip"sv},
    Signature{"7z\xBC\xAF\x27\x1C"sv, {}, "application/x-7z-compressed"sv},
    Signature{"Rar!\x1A\x07"sv, {}, "application/vnd.rar"sv},
    Signature{"%PDF-"sv, {}, "application/pdf"sv},
};

bool matches(std::span<const std::uint8_t> head, const Signature& signature) {
  if (head.size() < signature.pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < signature.pattern.size(); ++i) {
    const auto mask = signature.mask.empty() ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(signature.mask[i]);
    if ((head[i] & mask) != (static_cast<std::uint8_t>(signature.pattern[i]) & mask)) {
      return false;
    }
  }
  return true;
}

// Markup, recognised by its first tag after an optional UTF-8 byte order mark and white space, in any case.
struct LeadingTag {
  std::string_view tag;  // lower case
  bool needs_end;        // the tag name must end there (white space or ">")
  std::string_view type;
};

constexpr std::array kLeadingTags{
    LeadingTag{"<!doctype html"sv, true, "text/html"sv}, LeadingTag{"<html"sv, true, "text/html"sv},
    LeadingTag{"<head"sv, true, "text/html"sv},          LeadingTag{"<body"sv, true, "text/html"sv},
    LeadingTag{"<?xml"sv, false, "text/xml"sv},
};

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string_view> markup_type(std::span<const std::uint8_t> head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\n\r\f")));
  for (const LeadingTag& tag : kLeadingTags) {
    if (text.size() < tag.tag.size() || !std::ranges::equal(text.substr(0, tag.tag.size()), tag.tag, {}, ascii_lower)) {
      continue;
    }
    if (!tag.needs_end ||
        (text.size() > tag.tag.size() && (is_space(text[tag.tag.size()]) || text[tag.tag.size()] == '>'))) {
      return tag.type;
    }
  }
  return std::nullopt;
}

struct Extension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kExtensions{
    Extension{"js"sv, "text/javascript"sv},
    Extension{"mjs"sv, "text/javascript"sv},
    Extension{"css"sv, "text/css"sv},
    Extension{"less"sv, "text/css"sv},
    Extension{"sass"sv, "text/css"sv},
    Extension{"styl"sv, "text/css"sv},
    Extension{"html"sv, "text/html"sv},
    Extension{"json"sv, "application/json"sv},
    Extension{"jsonld"sv, "application/ld+json"sv},
    Extension{"csv"sv, "text/csv"sv},
    Extension{"ico"sv, "image/vnd.microsoft.icon"sv},
    Extension{"svg"sv, "image/svg+xml"sv},
    Extension{"mp4"sv, "video/mp4"sv},
    Extension{"bin"sv, "application/octet-stream"sv},
    Extension{"rtf"sv, "application/rtf"sv},
    Extension{"txt"sv, "text/plain"sv},
};

constexpr std::string_view kDefaultType = "text/html";

std::string_view extension_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) {
    return kDefaultType;
  }
  const auto it = std::ranges::find(kExtensions, path.substr(dot + 1), &Extension::extension);
  return it != kExtensions.end() ? it->type : kDefaultType;
}

// ---- Decompression ----

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

Error asset_error(const AssetEntry& entry, std::string_view what) {
  return Error{fmt::format("asset {}: {}", printable(entry.key), what)};
}

}  // namespace

std::string request_key(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    return std::string(kPageShell);
  }
  return to_valid_utf8(percent_decode(path));
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view key, const Diagnostic& diagnostic) {
  if (const AssetEntry* exact = table.find(key)) {
    return exact;
  }
  if (diagnostic) {
    // A long path is cut short in the note: a request must not write a line as long as itself.
    const std::string path = printable(abridged(key));
    diagnostic(fmt::format("asset not found: {}; trying {}{}", path, path, kFallbackSuffixes.front()));
  }
  for (const std::string_view suffix : kFallbackSuffixes) {
    if (const AssetEntry* entry = table.find(std::string(key) + std::string(suffix))) {
      return entry;
    }
  }
  return table.find(kPageShell);
}

std::string_view content_type(std::span<const std::uint8_t> head, std::string_view path) {
  if (!path.ends_with(".svg")) {
    const auto signature = std::ranges::find_if(kSignatures, [head](const Signature& s) { return matches(head, s); });
    if (signature != kSignatures.end()) {
      return signature->type;
    }
    if (const auto markup = markup_type(head)) {
      return *markup;
    }
  }
  return extension_type(path);
}

std::expected<std::string, Error> decompress(const AssetEntry& entry) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::unexpected(asset_error(entry, "cannot set up the Brotli decoder"));
  }
  // The decoder writes every byte of the body, so it is not filled with zeros first.
  std::string body;
  std::size_t available_in = entry.data.size();
  std::size_t available_out = entry.plain_size;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
  // The callback's size argument is not used: GCC 12's library may pass the grown capacity instead of
  // the size asked for.
  body.resize_and_overwrite(entry.plain_size, [&](char* out, std::size_t) {
    const std::uint8_t* next_in = entry.data.data();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out);
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    return entry.plain_size - available_out;
  });
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      if (available_out != 0) {
        return std::unexpected(
            asset_error(entry, fmt::format("decompresses to {} bytes, not {}", body.size(), entry.plain_size)));
      }
      if (available_in != 0) {
        return std::unexpected(asset_error(entry, fmt::format("{} bytes after the end of the stream", available_in)));
      }
      return body;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return std::unexpected(asset_error(entry, fmt::format("decompresses to more than {} bytes", entry.plain_size)));
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return std::unexpected(asset_error(entry, "the stream is cut short"));
    case BROTLI_DECODER_RESULT_ERROR: break;
  }
  return std::unexpected(asset_error(
      entry, fmt::format("corrupt stream ({})", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())))));
}

std::expected<ServedAsset, Error> serve(const AssetTable& table, std::string_view path, const Diagnostic& diagnostic) {
  const std::string key = request_key(path);
  const AssetEntry* entry = resolve_asset(table, key, diagnostic);
  if (entry == nullptr) {
    return std::unexpected(Error{
        fmt::format("asset not found: {}, and there is no {} to fall back on", printable(abridged(key)), kPageShell)});
  }
  auto body = decompress(*entry);
  if (!body) {
    return std::unexpected(std::move(body.error()));
  }
  std::string_view type_path = key;
  if (type_path.starts_with('/')) {
    type_path.remove_prefix(1);
  }
  ServedAsset served;
  served.content_type =
      content_type(std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()), type_path);
  served.body = std::move(*body);
  return served;
}

}  // namespace shell
