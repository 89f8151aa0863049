#include "shell/window_options.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "shell/args.hpp"
#include "shell/limits.hpp"

namespace shell {
namespace {

using nlohmann::json;

// Each key fills one member, read by the core's reader as the member's type: an optional member takes null.
template <typename T>
using Member = T WindowOptions::*;

std::string option_wording(const args::Fault& fault) {
  return fmt::format("window option `{}` has the wrong type", fault.key);
}

struct KeyReader {
  std::string_view key;
  std::function<std::expected<void, Error>(WindowOptions&, const json& keys)> read;
};

template <typename T>
KeyReader key(std::string_view name, Member<T> member) {
  return {name, [name, member](WindowOptions& o, const json& keys) -> std::expected<void, Error> {
            auto value = args::read<T>(keys, name, option_wording);
            if (!value) return std::unexpected(std::move(value.error()));
            o.*member = std::move(*value);
            return {};
          }};
}

const std::vector<KeyReader>& key_table() {
  static const std::vector<KeyReader> table = {
      key("label", &WindowOptions::label),
      key("url", &WindowOptions::url),
      key("title", &WindowOptions::title),
      key("width", &WindowOptions::width),
      key("height", &WindowOptions::height),
      key("x", &WindowOptions::x),
      key("y", &WindowOptions::y),
      key("center", &WindowOptions::center),
      key("minWidth", &WindowOptions::min_width),
      key("minHeight", &WindowOptions::min_height),
      key("maxWidth", &WindowOptions::max_width),
      key("maxHeight", &WindowOptions::max_height),
      key("resizable", &WindowOptions::resizable),
      key("maximizable", &WindowOptions::maximizable),
      key("minimizable", &WindowOptions::minimizable),
      key("closable", &WindowOptions::closable),
      key("fullscreen", &WindowOptions::fullscreen),
      key("maximized", &WindowOptions::maximized),
      key("focus", &WindowOptions::focus),
      key("visible", &WindowOptions::visible),
      key("decorations", &WindowOptions::decorations),
      key("transparent", &WindowOptions::transparent),
      key("alwaysOnTop", &WindowOptions::always_on_top),
      key("contentProtected", &WindowOptions::content_protected),
      key("skipTaskbar", &WindowOptions::skip_taskbar),
      key("fileDropEnabled", &WindowOptions::file_drop_enabled),
      key("theme", &WindowOptions::theme),
      key("userAgent", &WindowOptions::user_agent),
  };
  return table;
}

// The first key whose value is past what the windowing system takes (shell/limits.hpp).
std::optional<Error> beyond_limits(const WindowOptions& o) {
  using limits::Limit;
  struct Number {
    std::string_view key;
    std::optional<double> value;
    Limit limit;
  };
  const Number numbers[] = {
      {"width", o.width, Limit::window_size},       {"height", o.height, Limit::window_size},
      {"x", o.x, Limit::window_position},           {"y", o.y, Limit::window_position},
      {"minWidth", o.min_width, Limit::size_limit}, {"minHeight", o.min_height, Limit::size_limit},
      {"maxWidth", o.max_width, Limit::size_limit}, {"maxHeight", o.max_height, Limit::size_limit},
  };
  auto refusal = [](std::string_view key, const std::string& requirement) {
    return Error{fmt::format("window option `{}` must be {}", key, requirement)};
  };
  if (auto broken = limits::breaks(Limit::title, o.title)) return refusal("title", *broken);
  for (const Number& n : numbers) {
    if (!n.value) continue;
    if (auto broken = limits::breaks(n.limit, *n.value)) return refusal(n.key, *broken);
  }
  return std::nullopt;
}

}  // namespace

std::expected<WindowOptions, Error> window_options_from_json(const json& keys) {
  if (!keys.is_object()) return std::unexpected(Error{"window options must be an object"});
  WindowOptions options;
  for (const auto& reader : key_table()) {
    if (!keys.contains(reader.key)) continue;  // an absent key keeps its default
    if (auto read = reader.read(options, keys); !read) return std::unexpected(std::move(read.error()));
  }
  if (options.theme && *options.theme != "light" && *options.theme != "dark") {
    return std::unexpected(Error{R"(window option `theme` is "light", "dark" or null)"});
  }
  if (options.label.empty()) return std::unexpected(Error{"a window label must not be empty"});
  if (!(options.width > 0 && options.height > 0)) {
    return std::unexpected(Error{"a window's width and height must be positive"});
  }
  if (auto beyond = beyond_limits(options)) return std::unexpected(std::move(*beyond));
  return options;
}

}  // namespace shell
