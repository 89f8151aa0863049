// The VideoInfo writer: a JSON parser reads its output back as exactly the two strings it was given, when
// they are UTF-8 (other bytes are copied as they are, and only then may a parser refuse the text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/video_info.hpp"
#include "tests/fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\0');
  host::VideoInfo info{std::string(text.substr(0, split)),
                       split == std::string_view::npos ? std::string() : std::string(text.substr(split + 1))};
  const std::string written = host::to_json(info);
  const auto read = nlohmann::json::parse(written, nullptr, /*allow_exceptions=*/false);
  if (!fuzz::valid_utf8(info.poster) || !fuzz::valid_utf8(info.video_url)) return 0;
  fuzz::require(read.is_object() && read.size() == 2, "the written text is not an object of two members", written);
  fuzz::require(read["poster"] == info.poster, "the poster changed on the way through", written);
  fuzz::require(read["video_url"] == info.video_url, "the video address changed on the way through", written);
  fuzz::require(written.starts_with(R"({"poster":")"), "the members are not in their order", written);
  return 0;
}
