// The keys a shortcut may name, in the one spelling the shell uses everywhere ("K", "7", "F5", "Space",
// "ArrowUp"); each backend maps these names to its own key codes.
#pragma once

#include <string_view>

namespace shell::keys {

// The keys with a name of more than one character; letters "A" to "Z", digits "0" to "9" and "F1" to "F24"
// name themselves.
inline constexpr std::string_view kNamed[] = {
    "Space",  "Enter",    "Tab",     "Escape",    "Backspace", "Delete",     "Insert", "Home",  "End",
    "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Plus",   "Minus",
};

// The number of a function key name ("F5" -> 5; "F05" too), or 0.
constexpr int function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return 0;
  int n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 24 ? n : 0;
}

// A letter or a digit key: its one character, or 0.
constexpr char character_key(std::string_view key) {
  if (key.size() != 1) return 0;
  char c = key[0];
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : 0;
}

constexpr bool valid(std::string_view key) {
  if (character_key(key) || (function_key(key) && key[1] != '0')) return true;
  for (auto name : kNamed) {
    if (name == key) return true;
  }
  return false;
}

}  // namespace shell::keys
