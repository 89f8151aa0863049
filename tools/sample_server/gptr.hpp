// Owning handles for the GLib/GObject values the sample server and its tests hold.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace sample {

struct GObjectUnref {
  void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds (a "transfer full" return value).
template <typename T>
GPtr<T> adopt(T* p) noexcept {
  return GPtr<T>(p);
}
// Adds a reference of our own to a borrowed object.
template <typename T>
GPtr<T> share(T* p) noexcept {
  return GPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const noexcept { g_bytes_unref(b); }
};
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GMainContextUnref {
  void operator()(GMainContext* c) const noexcept { g_main_context_unref(c); }
};
using ContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

// A source attached to a context: dropping the handle detaches it.
struct GSourceDestroy {
  void operator()(GSource* s) const noexcept {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using SourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

// The message of a GError, for an error value; empty when there is none.
inline std::string error_text(const ErrorPtr& error) {
  return error ? std::string(error->message) : std::string();
}

}  // namespace sample
