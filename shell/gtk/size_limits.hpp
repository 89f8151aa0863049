// A window's size limits, kept on the GtkWindow itself, so that changing one limit keeps the others, whether
// they were set when the window opened or changed since.
#pragma once

#include <optional>

#include <gtk/gtk.h>

namespace shell::gtk {

struct SizeLimits {
  std::optional<int> min_width, min_height, max_width, max_height;  // unset: no limit
};

inline SizeLimits& size_limits(GtkWindow* w) {
  constexpr const char* kKey = "lumavo-size-limits";
  auto* limits = static_cast<SizeLimits*>(g_object_get_data(G_OBJECT(w), kKey));
  if (!limits) {
    limits = new SizeLimits;
    g_object_set_data_full(G_OBJECT(w), kKey, limits, [](gpointer p) { delete static_cast<SizeLimits*>(p); });
  }
  return *limits;
}

// Hands the window's limits to GTK (and through it to the window manager).
inline void apply_size_limits(GtkWindow* w) {
  const SizeLimits& l = size_limits(w);
  GdkGeometry hints{};
  int mask = 0;
  if (l.min_width || l.min_height) {
    hints.min_width = l.min_width.value_or(0);
    hints.min_height = l.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (l.max_width || l.max_height) {
    hints.max_width = l.max_width.value_or(G_MAXSHORT);
    hints.max_height = l.max_height.value_or(G_MAXSHORT);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

}  // namespace shell::gtk
