#include "shell/gtk/context_menu.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/core.h>

#include "shell/diagnostics.hpp"
#include "shell/glib/gptr.hpp"

namespace shell::gtk {
namespace {

// Kept by name, so that an item a later engine adds is left out until someone has seen it work here. Left
// out today: saving an image, a video, an audio or a link (the engine writes it to the home folder without
// asking), opening a link, an image, a frame or a medium (in this window or another: refused), and going
// back, forward or stopping (these windows have no history to walk).
constexpr WebKitContextMenuAction kKept[] = {
    WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // separators and submenus
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
    WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU,
    WEBKIT_CONTEXT_MENU_ACTION_BOLD,
    WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
    WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,
    WEBKIT_CONTEXT_MENU_ACTION_OUTLINE,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
    WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS,
    WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP,
    WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,  // only there when a build turns the developer tools on
};

bool kept(WebKitContextMenuItem* item) {
  return std::ranges::find(kKept, webkit_context_menu_item_get_stock_action(item)) != std::end(kKept);
}

// Drops the items left out, then the separators left at an end or next to each other.
void trim(WebKitContextMenu* menu) {
  GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
  bool after_item = false;
  WebKitContextMenuItem* last_separator = nullptr;
  for (GList* node = items.get(); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (!kept(item)) {
      webkit_context_menu_remove(menu, item);
    } else if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item) {
        webkit_context_menu_remove(menu, item);
      } else {
        last_separator = item;
        after_item = false;
      }
    } else {
      if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) trim(submenu);
      after_item = true;
      last_separator = nullptr;
    }
  }
  if (last_separator) webkit_context_menu_remove(menu, last_separator);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  trim(menu);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

// Before the download has a file: cancelled there, it never gets one.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  diagnose("Lumavo: a download of `{}` was refused: these windows save no files",
           request ? webkit_uri_request_get_uri(request) : "");
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

}  // namespace

void trim_context_menus(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

}  // namespace shell::gtk
