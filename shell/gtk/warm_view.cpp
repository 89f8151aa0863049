// The warm view: while the main window is alone, one web view is kept with its web process started, and the
// next window takes it.
#include "shell/gtk/platform.hpp"

namespace shell::gtk {

void GtkPlatform::want_warm_view() {
  if (windows_ != 1 || warm_ || warm_timer_) return;
  warm_timer_ = g_timeout_add(
      kWarmViewDelayMs,
      [](gpointer self) -> gboolean {
        auto* platform = static_cast<GtkPlatform*>(self);
        platform->warm_timer_ = 0;
        platform->warm_view();
        return G_SOURCE_REMOVE;
      },
      this);
}

// A blank document starts the view's web process; the window that takes the view loads its page in the same
// process, since a blank document binds the process to no site.
void GtkPlatform::warm_view() {
  if (windows_ != 1 || warm_) return;
  GPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  GPtr<GtkWidget> view = sink(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                      "user-content-manager", content.get(), nullptr)));
  apply_compositing_policy(WEBKIT_WEB_VIEW(view.get()));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view.get()), "about:blank");
  warm_ = WarmView{std::move(content), std::move(view)};
}

}  // namespace shell::gtk
