#include "host/video_info.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace host {
namespace {

// Written by hand, not with nlohmann::json: its writer gives the same text for valid UTF-8 (same escapes,
// lower-case hex, 0x7f and "/" as they are), but a name that is not UTF-8 (a lone surrogate's bytes, "\xff")
// it refuses, replaces with U+FFFD or drops, while the pair's text must carry the bytes exactly as given.

// Characters with a short escape of their own; other controls get the \u00xx form.
constexpr std::array<std::pair<char, std::string_view>, 7> named_escapes{{
    {'"', R"(\")"},
    {'\\', R"(\\)"},
    {'\b', R"(\b)"},
    {'\f', R"(\f)"},
    {'\n', R"(\n)"},
    {'\r', R"(\r)"},
    {'\t', R"(\t)"},
}};

void append_string(std::string& out, std::string_view text) {
  constexpr std::string_view hex = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto* named =
        std::find_if(named_escapes.begin(), named_escapes.end(), [c](const auto& entry) { return entry.first == c; });
    const auto byte = static_cast<unsigned char>(c);
    if (named != named_escapes.end()) {
      out += named->second;
    } else if (byte < 0x20) {
      out += R"(\u00)";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string to_json(const VideoInfo& info) {
  std::string out;
  out.reserve(info.poster.size() + info.video_url.size() + 28);
  out += R"({"poster":)";
  append_string(out, info.poster);
  out += R"(,"video_url":)";
  append_string(out, info.video_url);
  out += '}';
  return out;
}

}  // namespace host
