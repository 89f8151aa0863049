// How much a page may ask for: the bounds past which a request would stall or break the windowing system
// rather than do what it says. One table; each service checks what it is given against its row and refuses
// the rest in its own words. docs/limits.md says why each bound is where it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell::limits {

enum class Limit {
  title,            // a window's or a dialog's title, in bytes of UTF-8
  open_windows,     // windows open at once, the main window included
  window_size,      // a window's width or height, in logical pixels
  size_limit,       // a window's smallest or largest width or height
  window_position,  // a window's x or y, in logical pixels
  dialog_text,      // the text of a message, ask or confirm box, in bytes of UTF-8
};

struct Bound {
  Limit limit;
  double low;
  double high;
  bool bytes;  // a length of text rather than a number
};

inline constexpr Bound kBounds[] = {
    // X11 takes a request of at most 262,140 bytes without the BIG-REQUESTS extension (16 MiB with it), and a
    // title is sent twice (UTF-8 and the legacy encoding); window managers and taskbars show a hundred or so
    // characters. 4 KiB is far beyond what any of them shows and far below what any of them refuses.
    {Limit::title, 0, 4096, true},
    // Each window has its own engine process; a page that opened windows without end ran the X server out of
    // clients, and the program with it.
    {Limit::open_windows, 0, 64, false},
    // X11 sizes and coordinates are 16-bit: sizes 1 to 32767, positions -32768 to 32767.
    {Limit::window_size, 1, 32767, false},
    {Limit::size_limit, 0, 32767, false},
    {Limit::window_position, -32768, 32767, false},
    // GTK lays a message box's text out in one label, in time that grows faster than the text: 16 KiB shows in
    // a fraction of a second, 64 KiB took seconds, 256 KiB minutes (docs/limits.md).
    {Limit::dialog_text, 0, 16384, true},
};

const Bound& bound(Limit limit);

// What a value must be, in words that follow "must be": "at most 4096 bytes long", "from 1 to 32767".
std::string requirement(Limit limit);

// The requirement a value breaks, or none when it is within its bound.
std::optional<std::string> breaks(Limit limit, double value);
std::optional<std::string> breaks(Limit limit, std::string_view text);

}  // namespace shell::limits
