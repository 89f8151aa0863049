// The key names every backend maps: each becomes an X keysym the X library knows and a distinct Windows
// virtual-key code.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
// After gtest: the X headers define `None` as a macro.
#include <X11/Xlib.h>

#include "shell/gtk/keysyms.hpp"
#include "shell/keys.hpp"
#include "shell/win32/virtual_keys.hpp"

namespace {

std::vector<std::string> every_key() {
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'Z'; ++c) names.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
  for (int n = 1; n <= 24; ++n) names.push_back("F" + std::to_string(n));
  for (auto name : shell::keys::kNamed) names.emplace_back(name);
  return names;
}

TEST(Keys, EveryNameIsAKeyOnEachBackend) {
  std::set<unsigned> codes;
  std::set<KeySym> syms;
  for (const auto& name : every_key()) {
    EXPECT_TRUE(shell::keys::valid(name)) << name;
    auto sym_name = shell::gtk::keysym_name(name);
    ASSERT_TRUE(sym_name) << name;
    KeySym sym = XStringToKeysym(sym_name->c_str());
    EXPECT_NE(sym, static_cast<KeySym>(NoSymbol)) << name << " -> " << *sym_name;
    syms.insert(sym);
    unsigned code = shell::win32::virtual_key(name);
    EXPECT_NE(code, 0u) << name;
    codes.insert(code);
  }
  EXPECT_EQ(syms.size(), every_key().size());  // no two names share a key
  EXPECT_EQ(codes.size(), every_key().size());
  EXPECT_EQ(shell::gtk::keysym_name("K"), "k");
  EXPECT_EQ(shell::win32::virtual_key("K"), static_cast<unsigned>('K'));
  EXPECT_EQ(shell::win32::virtual_key("F5"), 0x74u);
}

TEST(Keys, OtherSpellingsAreNoKeys) {
  for (const char* name : {"k", "space", "F0", "F25", "F05", "Up", "Return", "", "KK", "Page_Up"}) {
    EXPECT_FALSE(shell::keys::valid(name)) << name;
    EXPECT_FALSE(shell::gtk::keysym_name(name) && shell::keys::valid(name)) << name;
  }
  EXPECT_EQ(shell::gtk::keysym_name("Page_Up"), std::nullopt);
  EXPECT_EQ(shell::win32::virtual_key("Page_Up"), 0u);
}

}  // namespace
