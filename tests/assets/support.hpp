// Small helpers shared by the asset tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace assets_test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The dist file a key was packed from: the key without its leading "/", below `dist`. Keys are UTF-8, which a
// narrow path on Windows would read in the ANSI code page instead.
inline std::filesystem::path file_of(const std::filesystem::path& dist, std::string_view key) {
  return dist / std::u8string(key.begin() + 1, key.end());
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string string_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace assets_test
