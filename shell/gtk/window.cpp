// The window: one GtkWindow holding one WebKitWebView, made with the window options, and the window's state
// and changes. The page's bridge is in bridge.cpp, the navigation policy in navigation.cpp.
#include <optional>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "shell/gtk/platform.hpp"
#include "shell/gtk/size_limits.hpp"

namespace shell::gtk {
namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Centres the window in the work area of its monitor (the primary one before it is shown): the window
// manager's own placement may not exist.
void center(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  GdkMonitor* monitor = g ? gdk_display_get_monitor_at_window(display, g) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

}  // namespace

std::expected<void, Error> GtkPlatformWindow::open(const WindowOptions& options, const std::string& url) {
  // What this platform cannot do for one window is refused, not ignored.
  if (options.content_protected) {
    return std::unexpected(
        Error{"window option `contentProtected` cannot be honoured: X11 cannot keep a window's "
              "content from being captured"});
  }
  if (options.theme) {
    return std::unexpected(
        Error{"window option `theme` cannot be honoured: each window follows the desktop's light "
              "or dark setting"});
  }
  std::optional<WarmView> warm = platform_.take_warm_view();
  auto connected = connect_bridge(options, warm ? std::move(warm->content) : adopt(webkit_user_content_manager_new()));
  if (!connected) return connected;
  // Held here until the window holds it.
  GPtr<GtkWidget> view = make_view(options, warm ? std::move(warm->view) : nullptr);
  make_window(options);
  gtk_container_add(GTK_CONTAINER(window_.get()), view.get());
  if (!options.file_drop_enabled) gtk_drag_dest_unset(view.get());
  limit_window_functions(options);
  destroy_handler_ = g_signal_connect(window_.get(), "destroy", G_CALLBACK(&GtkPlatformWindow::on_destroy), this);
  platform_.window_opened();
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (options.visible) gtk_widget_show(window_.get());
  return {};
}

// The warm view when there is one (made with the same content manager), a new one otherwise.
GPtr<GtkWidget> GtkPlatformWindow::make_view(const WindowOptions& options, GPtr<GtkWidget> warm) {
  const bool fresh = !warm;  // a warm view has its policy already
  GPtr<GtkWidget> view = warm ? std::move(warm)
                              : sink(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform_.context(),
                                                             "user-content-manager", content_.get(), nullptr)));
  view_ = WEBKIT_WEB_VIEW(view.get());
  if (fresh) apply_compositing_policy(view_);
  if (options.user_agent)
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), options.user_agent->c_str());
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkPlatformWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkPlatformWindow::on_load_changed), this);
  reload_lost_pages(
      view_, label_, [this] { platform_.delegate().on_page_lost(label_); },
      [this](const Error& why) { return platform_.page_not_started(why); });
  trim_context_menus(view_);
  return view;
}

// The top-level window with the window options: title, size and its limits, place, look and state.
void GtkPlatformWindow::make_window(const WindowOptions& options) {
  window_ = retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* w = GTK_WINDOW(window_.get());
  gtk_window_set_title(w, options.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(options.width), static_cast<int>(options.height));
  gtk_window_set_resizable(w, options.resizable);
  gtk_window_set_decorated(w, options.decorations);
  gtk_window_set_deletable(w, options.closable);
  gtk_window_set_keep_above(w, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options.skip_taskbar);
  gtk_window_set_focus_on_map(w, options.focus);
  gtk_window_set_icon(w, platform_.icon());
  auto limit = [](const std::optional<double>& v) {
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
  };
  size_limits(w) = {limit(options.min_width), limit(options.min_height), limit(options.max_width),
                    limit(options.max_height)};
  apply_size_limits(w);
  if (options.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  } else if (options.x && options.y) {
    gtk_window_move(w, static_cast<int>(*options.x), static_cast<int>(*options.y));
  }
  if (options.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_.get()))) {
      gtk_widget_set_visual(window_.get(), visual);
    }
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (options.maximized) gtk_window_maximize(w);
  if (options.fullscreen) gtk_window_fullscreen(w);
}

// The window manager's buttons and menu: with GDK_FUNC_ALL, each function named is one taken away. GTK sets
// these itself on realizing a window that cannot be closed; this replaces that with the whole set.
void GtkPlatformWindow::limit_window_functions(const WindowOptions& options) {
  if (options.maximizable && options.minimizable && options.closable) return;
  gtk_widget_realize(window_.get());
  int functions = GDK_FUNC_ALL | (options.maximizable ? 0 : GDK_FUNC_MAXIMIZE) |
                  (options.minimizable ? 0 : GDK_FUNC_MINIMIZE) | (options.closable ? 0 : GDK_FUNC_CLOSE);
  gdk_window_set_functions(gtk_widget_get_window(window_.get()), static_cast<GdkWMFunction>(functions));
}

GtkPlatformWindow::~GtkPlatformWindow() {
  if (content_ && message_handler_) g_signal_handler_disconnect(content_.get(), message_handler_);
  if (window_ && destroy_handler_) g_signal_handler_disconnect(window_.get(), destroy_handler_);
  if (window_ && !destroyed_) gtk_widget_destroy(window_.get());
}

void GtkPlatformWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkPlatformWindow*>(self);
  window->destroyed_ = true;
  window->platform_.window_closed();
  // The delegate may delete this window object; nothing of it is touched afterwards.
  std::string label = window->label_;
  window->platform_.delegate().on_window_destroyed(label);
}

void GtkPlatformWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkPlatformWindow*>(self)->platform_.page_came_up();
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkPlatformWindow*>(self)->platform_.want_warm_view();
}

WindowState GtkPlatformWindow::state() const {
  GtkWindow* w = GTK_WINDOW(window_.get());
  WindowState s;
  const char* title = gtk_window_get_title(w);
  s.title = title ? title : "";
  gtk_window_get_position(w, &s.x, &s.y);
  gtk_window_get_size(w, &s.width, &s.height);
  s.outer_width = s.width;
  s.outer_height = s.height;
  s.scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));  // GTK 3 scales by whole factors only
  s.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  s.focused = gtk_window_is_active(w);
  s.resizable = gtk_window_get_resizable(w);
  s.decorated = gtk_window_get_decorated(w);
  s.maximized = gtk_window_is_maximized(w);
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(g, &frame);
    s.outer_width = frame.width;
    s.outer_height = frame.height;
    GdkWindowState state = gdk_window_get_state(g);
    s.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    s.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    s.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
  }
  return s;
}

void GtkPlatformWindow::apply(const WindowChange& change) {
  GtkWindow* w = GTK_WINDOW(window_.get());
  std::visit(
      Overloaded{
          [w](const change::Title& c) { gtk_window_set_title(w, c.text.c_str()); },
          [w](const change::Size& c) { gtk_window_resize(w, c.width, c.height); },
          [w](const change::Position& c) { gtk_window_move(w, c.x, c.y); },
          [w](const change::Center&) { center(w); },
          [w](const change::Minimized& c) { c.on ? gtk_window_iconify(w) : gtk_window_deiconify(w); },
          [w](const change::Maximized& c) { c.on ? gtk_window_maximize(w) : gtk_window_unmaximize(w); },
          [w](const change::Fullscreen& c) { c.on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); },
          [w](const change::Visible& c) { c.on ? gtk_widget_show(GTK_WIDGET(w)) : gtk_widget_hide(GTK_WIDGET(w)); },
          [w](const change::Focus&) { gtk_window_present(w); },
          [w](const change::Resizable& c) { gtk_window_set_resizable(w, c.on); },
          [w](const change::Decorations& c) { gtk_window_set_decorated(w, c.on); },
          [w](const change::AlwaysOnTop& c) { gtk_window_set_keep_above(w, c.on); },
          [w](const change::SkipTaskbar& c) { gtk_window_set_skip_taskbar_hint(w, c.on); },
          [w](const change::MinSize& c) {
            SizeLimits& l = size_limits(w);
            l.min_width = c.width;
            l.min_height = c.height;
            apply_size_limits(w);
          },
          [w](const change::MaxSize& c) {
            SizeLimits& l = size_limits(w);
            l.max_width = c.width;
            l.max_height = c.height;
            apply_size_limits(w);
          },
      },
      change);
}

void* GtkPlatformWindow::native() { return window_.get(); }

void GtkPlatformWindow::close() {
  if (window_ && !destroyed_) gtk_window_close(GTK_WINDOW(window_.get()));
}

}  // namespace shell::gtk
