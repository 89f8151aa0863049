// The window's navigation policy.
#include <cstring>

#include "shell/gtk/platform.hpp"

namespace shell::gtk {

// Our windows show our own pages only: a navigation or a new window anywhere else (a link, `location`, a
// form, window.open) is refused and nothing opens elsewhere. The view goes with the window, so `self` is
// alive whenever the view asks.
gboolean GtkPlatformWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A view that was kept warm has the blank document it started on in its history; going back there would
  // leave an empty window.
  const bool back_to_blank =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD && uri &&
      std::strcmp(uri, "about:blank") == 0;
  if (uri && !back_to_blank && static_cast<GtkPlatformWindow*>(self)->platform_.delegate().may_show(uri)) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace shell::gtk
