// The engine's environment with our schemes, the program origin served from the asset table through each
// view's resource requests, and the local-file scheme, whose scope is empty.
#include "shell/win32/window.hpp"

#include <shlwapi.h>

#include <fmt/core.h>

#include "shell/system.hpp"
#include "shell/url.hpp"
#include "shell/win32/environment_options.hpp"
#include "shell/win32/platform.hpp"
#include "shell/win32/resource_filters.hpp"
#include "shell/win32/support.hpp"

namespace shell::win32 {
namespace {

// The scheme that shows local files by path; its scope is empty, so each request is refused.
constexpr wchar_t kLocalFileScheme[] = L"lumavo-file";

const wchar_t* reason_of(int status) {
  switch (status) {
    case 200: return L"OK";
    case 403: return L"Forbidden";
    case 404: return L"Not Found";
    default: return L"";
  }
}

}  // namespace

// The environment arrives in a completion handler run from the message loop; until then a loop of our own
// runs here, so that building the application stays one call. `code` is the engine's own; the retry of
// the errors that pass is create_environment's (environment_retry.cpp).
std::expected<void, Error> WebView2Platform::try_create_environment(HRESULT& code) {
  auto scheme = to_utf16(settings_.scheme);
  auto host = to_utf16(settings_.host);
  auto identifier = to_utf16(settings_.identifier);
  if (!scheme || !host || !identifier) return std::unexpected(Error{"the program origin is not UTF-8"});
  // The runtime keeps its own working files (its EBWebView folder) inside the one it is given; the
  // views are in-private, so no page data stays there.
  auto local = this_system().folder(Folder::local_data);
  if (!local) return std::unexpected(Error{"the local application-data folder is unknown"});
  auto folder = to_utf16(*local + "\\" + settings_.identifier);
  if (!folder) return std::unexpected(folder.error());

  const std::wstring origin = *scheme + L"://" + *host;
  auto options = make_environment_options({
      SchemeRegistration{*scheme, true, true, {origin}},
      SchemeRegistration{kLocalFileScheme, true, false, {origin}},
  });

  struct Pending {
    bool done = false;
    HRESULT result = E_FAIL;
    ComPtr<ICoreWebView2Environment> environment;
  };
  auto pending = std::make_shared<Pending>();
  auto completed = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [pending](HRESULT result, ICoreWebView2Environment* environment) {
        pending->done = true;
        pending->result = result;
        pending->environment = environment;
        return S_OK;
      });
  const HRESULT started = loader_->create_environment()(nullptr, folder->c_str(), options.Get(), completed.Get());
  code = started;
  if (FAILED(started)) {
    return std::unexpected(Error{fmt::format("the WebView2 Runtime could not be started: {}", hresult_text(started))});
  }
  MSG message;
  while (!pending->done) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) ::PostQuitMessage(static_cast<int>(message.wParam));
      return std::unexpected(Error{"the program was ended while the WebView2 Runtime was starting"});
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  code = pending->result;
  if (FAILED(pending->result) || !pending->environment) {
    return std::unexpected(Error{fmt::format("the WebView2 Runtime could not make its environment: {}",
                                             hresult_text(FAILED(pending->result) ? pending->result : E_POINTER))});
  }
  environment_ = std::move(pending->environment);
  watch_browser_exit();
  return {};
}

// The program origin and the local-file scheme, answered by serve().
std::expected<void, Error> WebView2Window::serve_program_origin() {
  const auto& settings = platform_.settings();
  auto origin = to_utf16(settings.scheme + "://" + settings.host + "/*");
  if (!origin) return std::unexpected(origin.error());
  for (const wchar_t* filter : {origin->c_str(), L"lumavo-file:*"}) {
    if (HRESULT hr = add_resource_filter(view_, filter); FAILED(hr)) {
      return std::unexpected(Error{fmt::format("cannot serve the program origin: {}", hresult_text(hr))});
    }
  }
  auto alive = liveness();
  EventRegistrationToken token;
  view_->add_WebResourceRequested(handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                      IID_ICoreWebView2WebResourceRequestedEventHandler,
                                      [alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                        if (auto* window = alive()) window->serve(args);
                                        return S_OK;
                                      })
                                      .Get(),
                                  &token);

  return {};
}

// Requests for the program origin are answered from the asset table; those for the local-file scheme are
// refused, as its scope allows no path.
void WebView2Window::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoString uri_text;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(uri_text.out()))) return;
  const std::string uri = utf8_of(uri_text);
  const auto& settings = platform_.settings();
  const std::string origin = settings.scheme + "://" + settings.host;

  int status = 200;
  std::string content_type;
  std::string body;
  std::wstring extra_headers;
  if (at_origin(uri, origin)) {
    std::string path = uri.substr(origin.size());
    if (path.empty() || path.front() != '/') path.insert(0, "/");
    auto response = platform_.delegate().serve(path);
    if (response) {
      status = response->status;
      content_type = response->content_type;
      body = std::move(response->body);
    } else {
      status = 404;
      content_type = "text/plain; charset=utf-8";
      body = response.error().message;
    }
  } else if (uri.starts_with("lumavo-file:")) {
    status = 403;
    content_type = "text/plain; charset=utf-8";
    body = fmt::format("path `{}` is not allowed by the local-file scope",
                       uri.substr(std::string_view("lumavo-file:").size()));
    extra_headers = L"\nAccess-Control-Allow-Origin: *";  // the refusal is readable anywhere
  } else {
    return;  // not ours
  }
  ComPtr<IStream> stream;
  stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  auto type = to_utf16(content_type);
  if (!stream || !type) return;
  // One header a line, the lines delimited by a newline, as the engine reads them: a carriage return before it
  // would be part of the value.
  const std::wstring headers = L"Content-Type: " + *type + extra_headers;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(platform_.environment()->CreateWebResourceResponse(stream.Get(), status, reason_of(status),
                                                                   headers.c_str(), &response))) {
    args->put_Response(response.Get());
  }
}

}  // namespace shell::win32
