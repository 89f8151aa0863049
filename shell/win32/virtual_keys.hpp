// The shell's key names as Windows virtual-key codes, for RegisterHotKey. The codes are written as numbers so
// that the table can be checked on any machine; built for Windows, each is checked against its VK_ constant.
#pragma once

#include <string_view>
#include <utility>

#include "shell/keys.hpp"

namespace shell::win32 {

inline constexpr std::pair<std::string_view, unsigned> kVirtualKeys[] = {
    {"Space", 0x20},    {"Enter", 0x0D},   {"Tab", 0x09},       {"Escape", 0x1B},    {"Backspace", 0x08},
    {"Delete", 0x2E},   {"Insert", 0x2D},  {"Home", 0x24},      {"End", 0x23},       {"PageUp", 0x21},
    {"PageDown", 0x22}, {"ArrowUp", 0x26}, {"ArrowDown", 0x28}, {"ArrowLeft", 0x25}, {"ArrowRight", 0x27},
    {"Plus", 0xBB},     {"Minus", 0xBD},
};

// The key's virtual-key code, or 0 for a name that is not a key.
constexpr unsigned virtual_key(std::string_view key) {
  // Letters and digits are their own upper-case character; F1 is 0x70, up to F24.
  if (char c = keys::character_key(key)) return static_cast<unsigned char>(c);
  if (int n = keys::function_key(key)) return 0x70u + static_cast<unsigned>(n - 1);
  for (const auto& [name, code] : kVirtualKeys) {
    if (name == key) return code;
  }
  return 0;
}

}  // namespace shell::win32

#ifdef _WIN32
#include <windows.h>
static_assert(shell::win32::virtual_key("Space") == VK_SPACE && shell::win32::virtual_key("Enter") == VK_RETURN &&
              shell::win32::virtual_key("Tab") == VK_TAB && shell::win32::virtual_key("Escape") == VK_ESCAPE &&
              shell::win32::virtual_key("Backspace") == VK_BACK && shell::win32::virtual_key("Delete") == VK_DELETE &&
              shell::win32::virtual_key("Insert") == VK_INSERT && shell::win32::virtual_key("Home") == VK_HOME &&
              shell::win32::virtual_key("End") == VK_END && shell::win32::virtual_key("PageUp") == VK_PRIOR &&
              shell::win32::virtual_key("PageDown") == VK_NEXT && shell::win32::virtual_key("ArrowUp") == VK_UP &&
              shell::win32::virtual_key("ArrowDown") == VK_DOWN && shell::win32::virtual_key("ArrowLeft") == VK_LEFT &&
              shell::win32::virtual_key("ArrowRight") == VK_RIGHT && shell::win32::virtual_key("Plus") == VK_OEM_PLUS &&
              shell::win32::virtual_key("Minus") == VK_OEM_MINUS && shell::win32::virtual_key("F1") == VK_F1 &&
              shell::win32::virtual_key("F24") == VK_F24 && shell::win32::virtual_key("K") == 'K');
#endif
