// Paths to and from UTF-8 text. A std::filesystem::path made from a narrow string is read in the system's
// code page, which on Windows is not UTF-8: a name like "课程" would turn into question marks there. Text
// from pages and settings is UTF-8, so paths are made and shown through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

inline std::filesystem::path path_of(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string text_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace shell
