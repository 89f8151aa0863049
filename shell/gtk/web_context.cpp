// The web context and its schemes: the program origin, served by the delegate from the asset table, and the
// local-file scheme, whose scope is empty.
#include <string_view>

#include <fmt/core.h>

#include "shell/gtk/platform.hpp"
#include "shell/url.hpp"

namespace shell::gtk {
namespace {

// Every request is refused and no file is read.
constexpr const char* kLocalFileScheme = "lumavo-file";

void refuse_local_file(WebKitURISchemeRequest* request, gpointer) {
  GChars path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
  finish_with_body(request, 403, "text/plain; charset=utf-8",
                   fmt::format("path `{}` is not allowed by the local-file scope",
                               path ? path.get() : webkit_uri_scheme_request_get_path(request)),
                   {{"Access-Control-Allow-Origin", "*"}});  // the refusal is readable anywhere
}

void register_secure_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve,
                            gpointer data) {
  webkit_web_context_register_uri_scheme(context, scheme, serve, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace

std::expected<GPtr<WebKitWebContext>, Error> make_web_context(const std::string& scheme,
                                                              WebKitURISchemeRequestCallback serve, gpointer data) {
  // Ephemeral: the program keeps nothing between runs.
  GPtr<WebKitWebContext> context = adopt(webkit_web_context_new_ephemeral());
  if (!context) return std::unexpected(Error{"cannot create the web context"});
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  register_secure_scheme(context.get(), scheme.c_str(), serve, data);
  register_secure_scheme(context.get(), kLocalFileScheme, &refuse_local_file, nullptr);
  return context;
}

// The type goes into the headers too: fetch() sees only the headers, not the response's content type.
void finish_with_body(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                      std::initializer_list<std::pair<const char*, const char*>> extra_headers) {
  auto* held = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held));
  GPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GPtr<WebKitURISchemeResponse> answer =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : extra_headers) soup_message_headers_replace(headers, name, value);
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkPlatform*>(self)->serve(request);
}

void GtkPlatform::serve(WebKitURISchemeRequest* request) {
  auto fail = [request](std::string_view message) {
    GErrorPtr error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%.*s", static_cast<int>(message.size()), message.data()));
    webkit_uri_scheme_request_finish_error(request, error.get());
  };
  GError* raw = nullptr;
  GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &raw));
  GErrorPtr parse_error(raw);
  if (!uri) return fail(error_text(parse_error));
  const char* host = g_uri_get_host(uri.get());
  if (!host || !same_host(settings_.host, host)) return fail("no such host in the program origin");
  std::string path = g_uri_get_path(uri.get());
  if (const char* query = g_uri_get_query(uri.get())) path += std::string("?") + query;

  auto response = delegate_.serve(path);
  if (!response) return fail(response.error().message);

  finish_with_body(request, response->status, std::string(response->content_type), std::move(response->body));
}

}  // namespace shell::gtk
