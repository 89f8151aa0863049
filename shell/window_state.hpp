// A window's state as the page services read it, and the changes they make to it. Each backend's window
// reads and applies them itself.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace shell {

// A window as it is now. Sizes and positions are in logical pixels; the position is the frame's.
struct WindowState {
  std::string title;
  int x = 0, y = 0;
  int width = 0, height = 0;              // inner size
  int outer_width = 0, outer_height = 0;  // with the frame
  double scale = 1;                       // physical pixels per logical one: 1.25 and 1.5 happen on Windows
  bool visible = false, focused = false, minimized = false, maximized = false, fullscreen = false;
  bool resizable = true, decorated = true, always_on_top = false;
};

namespace change {
struct Title {
  std::string text;
};
struct Size {
  int width, height;
};
struct Position {
  int x, y;
};
struct Center {};
struct Minimized {
  bool on;
};
struct Maximized {
  bool on;
};
struct Fullscreen {
  bool on;
};
struct Visible {
  bool on;
};
struct Focus {};
struct Resizable {
  bool on;
};
struct Decorations {
  bool on;
};
struct AlwaysOnTop {
  bool on;
};
struct SkipTaskbar {
  bool on;
};
struct MinSize {
  std::optional<int> width, height;
};  // unset: no limit
struct MaxSize {
  std::optional<int> width, height;
};
}  // namespace change

using WindowChange =
    std::variant<change::Title, change::Size, change::Position, change::Center, change::Minimized, change::Maximized,
                 change::Fullscreen, change::Visible, change::Focus, change::Resizable, change::Decorations,
                 change::AlwaysOnTop, change::SkipTaskbar, change::MinSize, change::MaxSize>;

}  // namespace shell
