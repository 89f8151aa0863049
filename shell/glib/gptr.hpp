// Owning handles for GLib values: reference-counted objects, errors, strings and the other GLib types our
// code holds. The one GLib header outside the GTK backend: the backend, the sample server, the tests' helpers
// and the benchmarks all use these, so that no free is written by hand.
#pragma once

#include <memory>
#include <string>

#include <glib-object.h>

namespace shell::glib {

// Calls `Free` on a non-null value: the deleter of every handle below.
template <auto Free>
struct GFreeWith {
  template <typename T>
  void operator()(T* value) const noexcept {
    if (value) Free(value);
  }
};

// Holds one strong reference to a GObject.
template <typename T>
using GPtr = std::unique_ptr<T, GFreeWith<g_object_unref>>;

// Adopts a reference the caller already owns (a "transfer full" return value).
template <typename T>
GPtr<T> adopt(T* object) noexcept {
  return GPtr<T>(object);
}

// Takes a reference of its own to a borrowed object.
template <typename T>
GPtr<T> retain(T* object) noexcept {
  return GPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Takes over a floating reference (a new widget's), or adds one of its own to an object already owned.
template <typename T>
GPtr<T> sink(T* object) noexcept {
  return GPtr<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

// Memory GLib hands over to be released with g_free.
template <typename T>
using GMem = std::unique_ptr<T, GFreeWith<g_free>>;
using GChars = GMem<char>;
using GErrorPtr = std::unique_ptr<GError, GFreeWith<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GFreeWith<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, GFreeWith<g_variant_unref>>;
using GUriPtr = std::unique_ptr<GUri, GFreeWith<g_uri_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, GFreeWith<g_main_context_unref>>;
// A list whose elements are borrowed: only the list is released.
using GListPtr = std::unique_ptr<GList, GFreeWith<g_list_free>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GFreeWith<g_main_loop_unref>>;
using GOptionContextPtr = std::unique_ptr<GOptionContext, GFreeWith<g_option_context_free>>;

// A source attached to a context: dropping the handle detaches it.
inline void detach_source(GSource* source) noexcept {
  g_source_destroy(source);
  g_source_unref(source);
}
using GSourcePtr = std::unique_ptr<GSource, GFreeWith<detach_source>>;

// A list of URIs as soup_server_get_uris() gives it: the list and each element owned.
inline void free_uri_list(GSList* uris) noexcept {
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}
using GUriListPtr = std::unique_ptr<GSList, GFreeWith<free_uri_list>>;

// The message of a GError, for an error value; empty when there is none.
inline std::string error_text(const GErrorPtr& error) { return error ? std::string(error->message) : std::string(); }

}  // namespace shell::glib

// The GTK backend names these as its own.
namespace shell::gtk {
using namespace shell::glib;
}  // namespace shell::gtk
