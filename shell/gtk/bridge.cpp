// The window's bridge to the host: the core's page script and the message handler it posts through, the
// host's answers and events delivered to the page, and scripts the host runs in it.
#include <memory>
#include <string>

#include <fmt/core.h>

#include "shell/bridge/answer.hpp"
#include "shell/bridge/page_script.hpp"
#include "shell/gtk/platform.hpp"
#include "shell/url.hpp"

namespace shell::gtk {
namespace {

using nlohmann::json;

// What the page script (written in the core) posts through: the message handler registered for each window,
// whose postMessage answers with the host's reply.
bridge::Channel bridge_channel() {
  return {.expression = fmt::format("window.webkit.messageHandlers.{}", kHandlerName), .replies = true};
}

// The allow-list pattern of the bridge script for pages of `origin`. The engine's patterns are scheme://host/path
// and a pattern naming a port matches no page at all, so the pattern leaves the port out and the script
// checks the exact origin, port included, before it does anything.
std::string user_script_pattern(std::string_view origin) {
  auto url = parse_url(origin);
  if (!url) return std::string(origin) + "/*";
  return fmt::format("{}://{}/*", url->scheme, url->host);
}

}  // namespace

// Only our own pages, and only their top frame, get the label and the way to the host.
std::expected<void, Error> GtkPlatformWindow::connect_bridge(const WindowOptions& options,
                                                             GPtr<WebKitUserContentManager> content) {
  const auto& settings = platform_.settings();
  content_ = std::move(content);
  std::string pattern = user_script_pattern(settings.origin);
  const gchar* allow[] = {pattern.c_str(), nullptr};
  std::string bridge = bridge::page_script(bridge_channel(), settings.origin, options.label, settings.bridge_key);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kHandlerName, nullptr)) {
    return std::unexpected(Error{"cannot register the bridge's message handler"});
  }
  const std::string signal = fmt::format("script-message-with-reply-received::{}", kHandlerName);
  message_handler_ = g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(&GtkPlatformWindow::on_message), this);
  return {};
}

gboolean GtkPlatformWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
  auto* window = static_cast<GtkPlatformWindow*>(self);
  std::string text;
  if (jsc_value_is_string(value)) text = GChars(jsc_value_to_string(value)).get();
  const char* uri = window->view_ ? webkit_web_view_get_uri(window->view_) : nullptr;

  // Answer later, possibly after this window has gone: the reply and its script context keep themselves alive.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 &webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> context(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))),
                                      &g_object_unref);
  window->platform_.delegate().on_message(window->label_, uri ? uri : "", text, [held, context](std::string envelope) {
    GPtr<JSCValue> answer = adopt(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(held.get(), answer.get());
  });
  return TRUE;
}

void GtkPlatformWindow::deliver_event(const std::string& record) {
  deliver(bridge::to_page(bridge::ToPage::event, record));
}

void GtkPlatformWindow::deliver_answer(const std::string& envelope) {
  deliver(bridge::to_page(bridge::ToPage::answer, envelope));
}

void GtkPlatformWindow::deliver(const std::string& message) {
  if (!view_ || destroyed_) return;
  std::string script = bridge::delivery_script(platform_.settings().origin, message);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkPlatformWindow::evaluate(std::string body, std::function<void(std::expected<json, Error>)> done) {
  if (!view_ || destroyed_) return done(std::unexpected(Error{std::string("the window is closed")}));
  auto* callback = new std::function<void(std::expected<json, Error>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<json, Error>)>> finish(
            static_cast<std::function<void(std::expected<json, Error>)>*>(data));
        GError* raw = nullptr;
        GPtr<JSCValue> held =
            adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        GErrorPtr error(raw);
        JSCValue* value = held.get();
        if (!value) return (*finish)(std::unexpected(Error{error ? error_text(error) : "evaluation failed"}));
        if (jsc_value_is_undefined(value)) return (*finish)(json(nullptr));
        GChars text(jsc_value_to_json(value, 0));
        (*finish)(text ? json::parse(text.get(), nullptr, false) : json(nullptr));
      },
      callback);
}

}  // namespace shell::gtk
