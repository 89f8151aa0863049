// Owning pointers for GLib reference-counted types.
#pragma once

#include <memory>

#include <glib-object.h>

namespace shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one strong reference to a GObject.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Adopts a reference the caller already owns (a "transfer full" return value).
template <typename T>
GPtr<T> adopt(T* object) {
  return GPtr<T>(object);
}

// Takes a reference of its own to a borrowed object.
template <typename T>
GPtr<T> retain(T* object) {
  return GPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

}  // namespace shell::gtk
