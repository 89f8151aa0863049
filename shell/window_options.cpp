#include "shell/window_options.hpp"

#include <functional>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

// One reader per key type; the key table below names the member each key fills.
template <typename T>
using Member = T WindowOptions::*;

struct KeyReader {
  std::string_view key;
  std::function<bool(WindowOptions&, const json&)> read;  // false: wrong type
};

KeyReader text(std::string_view key, Member<std::string> m) {
  return {key, [m](WindowOptions& o, const json& v) { return v.is_string() ? (o.*m = v.get<std::string>(), true) : false; }};
}
KeyReader optional_text(std::string_view key, Member<std::optional<std::string>> m) {
  return {key, [m](WindowOptions& o, const json& v) {
            if (v.is_null()) return o.*m = std::nullopt, true;
            return v.is_string() ? (o.*m = v.get<std::string>(), true) : false;
          }};
}
KeyReader number(std::string_view key, Member<double> m) {
  return {key, [m](WindowOptions& o, const json& v) { return v.is_number() ? (o.*m = v.get<double>(), true) : false; }};
}
KeyReader optional_number(std::string_view key, Member<std::optional<double>> m) {
  return {key, [m](WindowOptions& o, const json& v) {
            if (v.is_null()) return o.*m = std::nullopt, true;
            return v.is_number() ? (o.*m = v.get<double>(), true) : false;
          }};
}
KeyReader flag(std::string_view key, Member<bool> m) {
  return {key, [m](WindowOptions& o, const json& v) { return v.is_boolean() ? (o.*m = v.get<bool>(), true) : false; }};
}

const std::vector<KeyReader>& key_table() {
  static const std::vector<KeyReader> table = {
      text("label", &WindowOptions::label),
      text("url", &WindowOptions::url),
      text("title", &WindowOptions::title),
      number("width", &WindowOptions::width),
      number("height", &WindowOptions::height),
      optional_number("x", &WindowOptions::x),
      optional_number("y", &WindowOptions::y),
      flag("center", &WindowOptions::center),
      optional_number("minWidth", &WindowOptions::min_width),
      optional_number("minHeight", &WindowOptions::min_height),
      optional_number("maxWidth", &WindowOptions::max_width),
      optional_number("maxHeight", &WindowOptions::max_height),
      flag("resizable", &WindowOptions::resizable),
      flag("maximizable", &WindowOptions::maximizable),
      flag("minimizable", &WindowOptions::minimizable),
      flag("closable", &WindowOptions::closable),
      flag("fullscreen", &WindowOptions::fullscreen),
      flag("maximized", &WindowOptions::maximized),
      flag("focus", &WindowOptions::focus),
      flag("visible", &WindowOptions::visible),
      flag("decorations", &WindowOptions::decorations),
      flag("transparent", &WindowOptions::transparent),
      flag("alwaysOnTop", &WindowOptions::always_on_top),
      flag("contentProtected", &WindowOptions::content_protected),
      flag("skipTaskbar", &WindowOptions::skip_taskbar),
      flag("fileDropEnabled", &WindowOptions::file_drop_enabled),
      optional_text("theme", &WindowOptions::theme),
      optional_text("userAgent", &WindowOptions::user_agent),
  };
  return table;
}

}  // namespace

std::expected<WindowOptions, Error> window_options_from_json(const json& keys) {
  if (!keys.is_object()) return std::unexpected(Error{"window options must be an object"});
  WindowOptions options;
  for (const auto& reader : key_table()) {
    auto it = keys.find(reader.key);
    if (it == keys.end()) continue;
    if (!reader.read(options, *it)) {
      return std::unexpected(Error{fmt::format("window option `{}` has the wrong type", reader.key)});
    }
  }
  if (options.theme && *options.theme != "light" && *options.theme != "dark") {
    return std::unexpected(Error{R"(window option `theme` is "light", "dark" or null)"});
  }
  if (options.label.empty()) return std::unexpected(Error{"a window label must not be empty"});
  if (!(options.width > 0 && options.height > 0)) {
    return std::unexpected(Error{"a window's width and height must be positive"});
  }
  return options;
}

}  // namespace shell
