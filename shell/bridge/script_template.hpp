// Script templates of the bridge: text with @NAME@ places that the host fills.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace shell::bridge {

// Fills the @NAME@ places of a script template.
inline std::string filled(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size())) {
      out.replace(at, name.size(), value);
    }
  }
  return out;
}

}  // namespace shell::bridge
