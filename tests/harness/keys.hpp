// Pressing keys in a window's web view from a test, as the keyboard would: through GTK's event path.
#pragma once

#include <string_view>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/glib/gptr.hpp"
#include "tests/harness/driver.hpp"

namespace testing_support {

// Presses and releases a key in the window's web view.
inline void press(Driver& driver, std::string_view label, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  auto* window = static_cast<GtkWidget*>(driver.native_window(label));
  ASSERT_TRUE(window);
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  gtk_widget_grab_focus(view);
  GdkDisplay* display = gtk_widget_get_display(view);
  GdkKeymapKey* raw_keys = nullptr;
  gint n_keys = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &raw_keys, &n_keys));
  const shell::glib::GMem<GdkKeymapKey> keys(raw_keys);
  const guint16 keycode = static_cast<guint16>(keys.get()[0].keycode);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }
}

}  // namespace testing_support
