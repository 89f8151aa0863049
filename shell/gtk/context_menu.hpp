// What the windows' context menus offer, and what becomes of downloads: these windows show the program's
// own pages and save no files, so the engine's items that would write a file unasked, open another window or
// move through a history are not offered, and a download started any other way is refused.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// From now on, `view`'s context menus keep only the items that work in these windows: editing and the
// clipboard, copying addresses and images, the media controls, spelling, input methods, reloading.
void trim_context_menus(WebKitWebView* view);

// Every download the engine starts for a view of `context` is cancelled before it is given a file.
void refuse_downloads(WebKitWebContext* context);

}  // namespace shell::gtk
