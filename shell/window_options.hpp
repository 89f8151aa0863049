// The window keys: what a window entry of the configuration, or a page asking for a new window, may set.
// Every key left unset takes the shell's default, which is what a default-constructed value holds.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "shell/error.hpp"

namespace shell {

struct WindowOptions {
  std::string label = "main";
  std::string url = "index.html";  // relative to the program origin, or absolute
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool file_drop_enabled = true;
  std::optional<std::string> theme;       // "light" or "dark"; unset follows the system
  std::optional<std::string> user_agent;  // unset keeps the web view's own
};

// Reads the keys a page sends (camelCase, as in the configuration). Unknown keys are ignored;
// a key of the wrong type is an error naming it.
std::expected<WindowOptions, Error> window_options_from_json(const nlohmann::json& keys);

}  // namespace shell
