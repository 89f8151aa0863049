// The windows group: pages open windows, and query and change any open window by its label (by default
// their own).
#include <fmt/core.h>

#include "shell/limits.hpp"
#include "shell/platform.hpp"
#include "shell/services/services.hpp"
#include "shell/window_options.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

using nlohmann::json;

void open(ServiceCall call) {
  auto options = window_options_from_json(call.args);
  if (!options) return std::move(call.reply).reject(options.error().message);
  if (limits::breaks(limits::Limit::open_windows, static_cast<double>(call.app.window_labels().size() + 1))) {
    return std::move(call.reply)
        .reject(fmt::format("no more than {} windows may be open at once",
                            limits::bound(limits::Limit::open_windows).high));
  }
  if (auto opened = call.app.open_window(*options); !opened)
    return std::move(call.reply).reject(opened.error().message);
  std::move(call.reply).resolve(nullptr);
}

// The window a call addresses: `label`, or the caller's own.
std::expected<PlatformWindow*, Error> target(const ServiceCall& call) {
  auto label = args::optional_text(call.args, "label");
  if (!label) return std::unexpected(label.error());
  return open_window_labelled(call.app, label->value_or(call.window));
}

// A braced list of name and value pairs becomes a JSON object: size(800, 600) gives width 800 and
// height 600.
json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// Each row pairs the last part of a service name with a function that picks its answer out of a
// WindowState. add_window_services turns every row into a service, so a new query needs only a row
// here.
const std::pair<const char*, std::function<json(const WindowState&)>> kQueries[] = {
    {"title", [](const WindowState& s) -> json { return s.title; }},
    {"inner_size", [](const WindowState& s) { return size(s.width, s.height); }},
    {"outer_size", [](const WindowState& s) { return size(s.outer_width, s.outer_height); }},
    {"outer_position",
     [](const WindowState& s) -> json {
       // A braced list gives a lambda no type to deduce, so the return type has to be spelled out
       // above.
       return {{"x", s.x}, {"y", s.y}};
     }},
    {"scale_factor", [](const WindowState& s) -> json { return s.scale; }},
    {"is_visible", [](const WindowState& s) -> json { return s.visible; }},
    {"is_focused", [](const WindowState& s) -> json { return s.focused; }},
    {"is_minimized", [](const WindowState& s) -> json { return s.minimized; }},
    {"is_maximized", [](const WindowState& s) -> json { return s.maximized; }},
    {"is_fullscreen", [](const WindowState& s) -> json { return s.fullscreen; }},
    {"is_resizable", [](const WindowState& s) -> json { return s.resizable; }},
    {"is_decorated", [](const WindowState& s) -> json { return s.decorated; }},
    {"is_always_on_top", [](const WindowState& s) -> json { return s.always_on_top; }},
};

using Read = std::function<std::expected<WindowChange, Error>(const json& args, const WindowState& now)>;

// A whole number argument within its bound (shell/limits.hpp).
std::expected<int, Error> bounded(const json& a, std::string_view key, limits::Limit limit) {
  auto value = args::integer(a, key);
  if (!value) return value;
  if (auto broken = limits::breaks(limit, *value)) return std::unexpected(Error{args::wrong(key, *broken)});
  return value;
}

// Builds a reader for a change that takes one boolean argument. The key is captured as a view, not
// copied, so it must be text that outlives the table, such as the string literals passed below.
template <typename Change>
Read on_off(std::string_view key) {
  return [key](const json& a, const WindowState&) -> std::expected<WindowChange, Error> {
    auto on = args::flag(a, key);
    if (!on) return std::unexpected(on.error());
    return Change{*on};
  };
}

// For changes that need nothing from the caller: the value is captured when the table is built,
// and both the arguments and the window's state are ignored.
template <typename Change>
Read fixed(Change change) {
  return [change](const json&, const WindowState&) -> std::expected<WindowChange, Error> { return change; };
}

// A size for a limit: both dimensions, or null for none.
template <typename Change>
Read limit() {
  return [](const json& a, const WindowState&) -> std::expected<WindowChange, Error> {
    if (!a.contains("width") && !a.contains("height")) return Change{};
    auto width = bounded(a, "width", limits::Limit::size_limit);
    auto height = bounded(a, "height", limits::Limit::size_limit);
    if (!width) return std::unexpected(width.error());
    if (!height) return std::unexpected(height.error());
    return Change{*width, *height};
  };
}

const std::pair<const char*, Read> kChanges[] = {
    {"set_title",
     [](const json& a, const WindowState&) -> std::expected<WindowChange, Error> {
       auto title = args::text(a, "title");
       if (!title) return std::unexpected(title.error());
       if (auto broken = limits::breaks(limits::Limit::title, *title))
         return std::unexpected(Error{args::wrong("title", *broken)});
       return change::Title{*title};
     }},
    {"set_size",
     [](const json& a, const WindowState&) -> std::expected<WindowChange, Error> {
       auto width = args::integer(a, "width");
       auto height = args::integer(a, "height");
       if (!width) return std::unexpected(width.error());
       if (!height) return std::unexpected(height.error());
       if (*width < 1 || *height < 1) return std::unexpected(Error{std::string("a window's size is at least 1 by 1")});
       for (const auto& [key, side] : {std::pair{"width", *width}, std::pair{"height", *height}}) {
         if (auto broken = limits::breaks(limits::Limit::window_size, side))
           return std::unexpected(Error{args::wrong(key, *broken)});
       }
       return change::Size{*width, *height};
     }},
    {"set_position",
     [](const json& a, const WindowState&) -> std::expected<WindowChange, Error> {
       auto x = bounded(a, "x", limits::Limit::window_position);
       auto y = bounded(a, "y", limits::Limit::window_position);
       if (!x) return std::unexpected(x.error());
       if (!y) return std::unexpected(y.error());
       return change::Position{*x, *y};
     }},
    {"center", fixed(change::Center{})},
    {"minimize", fixed(change::Minimized{true})},
    {"unminimize", fixed(change::Minimized{false})},
    {"maximize", fixed(change::Maximized{true})},
    {"unmaximize", fixed(change::Maximized{false})},
    {"toggle_maximize",
     [](const json&, const WindowState& now) -> std::expected<WindowChange, Error> {
       // The one row that uses the current state: a maximized window gets Maximized{false}, any
       // other gets Maximized{true}.
       return change::Maximized{!now.maximized};
     }},
    {"set_fullscreen", on_off<change::Fullscreen>("fullscreen")},
    {"set_focus", fixed(change::Focus{})},
    {"show", fixed(change::Visible{true})},
    {"hide", fixed(change::Visible{false})},
    {"set_resizable", on_off<change::Resizable>("resizable")},
    {"set_decorations", on_off<change::Decorations>("decorations")},
    {"set_always_on_top", on_off<change::AlwaysOnTop>("alwaysOnTop")},
    {"set_skip_taskbar", on_off<change::SkipTaskbar>("skip")},
    {"set_min_size", limit<change::MinSize>()},
    {"set_max_size", limit<change::MaxSize>()},
};

}  // namespace

std::expected<PlatformWindow*, Error> open_window_labelled(const ServiceHost& app, std::string_view label) {
  if (auto* w = app.window(label)) return w;
  return std::unexpected(Error{fmt::format("no window labelled `{}` is open", label)});
}

void add_window_services(ServiceTable& table) {
  table.emplace("shell:window.open", open);
  table.emplace("shell:window.labels",
                [](ServiceCall call) { std::move(call.reply).resolve(call.app.window_labels()); });
  table.emplace("shell:window.close", [](ServiceCall call) {
    auto label = args::optional_text(call.args, "label");
    if (!label) return std::move(call.reply).reject(label.error());
    std::string name = label->value_or(call.window);
    if (auto open = open_window_labelled(call.app, name); !open) return std::move(call.reply).reject(open.error());
    std::move(call.reply).resolve(nullptr);  // before the caller itself may go
    call.app.close_window(name);
  });
  for (const auto& [name, query] : kQueries) {
    table.emplace(fmt::format("shell:window.{}", name), [&query](ServiceCall call) {
      auto w = target(call);
      if (!w) return std::move(call.reply).reject(w.error());
      std::move(call.reply).resolve(query((*w)->state()));
    });
  }
  for (const auto& [name, read] : kChanges) {
    table.emplace(fmt::format("shell:window.{}", name), [&read](ServiceCall call) {
      auto w = target(call);
      if (!w) return std::move(call.reply).reject(w.error());
      auto change = read(call.args, (*w)->state());
      if (!change) return std::move(call.reply).reject(change.error());
      (*w)->apply(*change);
      std::move(call.reply).resolve(nullptr);
    });
  }
}

}  // namespace shell
