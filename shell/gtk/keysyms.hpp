// The shell's key names as X keysym names, for the key grabs of system-wide shortcuts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/keys.hpp"

namespace shell::gtk {

inline std::optional<std::string> keysym_name(std::string_view key) {
  constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"Space", "space"},    {"Enter", "Return"},        {"Tab", "Tab"},
      {"Escape", "Escape"},  {"Backspace", "BackSpace"}, {"Delete", "Delete"},
      {"Insert", "Insert"},  {"Home", "Home"},           {"End", "End"},
      {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},  {"ArrowUp", "Up"},
      {"ArrowDown", "Down"}, {"ArrowLeft", "Left"},      {"ArrowRight", "Right"},
      {"Plus", "plus"},      {"Minus", "minus"},
  };
  if (char c = keys::character_key(key)) {
    // Letters by their lower-case keysym: the one the unshifted key produces.
    return std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (keys::function_key(key)) return std::string(key);
  for (const auto& [name, sym] : kNames) {
    if (name == key) return std::string(sym);
  }
  return std::nullopt;
}

}  // namespace shell::gtk
