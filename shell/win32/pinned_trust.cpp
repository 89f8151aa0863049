// The pinned certificates: the one pinned for a host is trusted there, for the session, and nowhere else.
// A certificate is compared as one (certificate_pin.cpp), not as the text of its PEM.
#include "shell/win32/window.hpp"

#include <algorithm>

#include "shell/url.hpp"
#include "shell/win32/certificate_pin.hpp"
#include "shell/win32/platform.hpp"
#include "shell/win32/support.hpp"

namespace shell::win32 {
std::expected<void, Error> WebView2Window::trust_pinned_certificates() {
  const auto& settings = platform_.settings();
  auto alive = liveness();
  EventRegistrationToken token;
  // The engine asks only after it has rejected a certificate: one pinned for the request's host is allowed
  // (for the session), any other refused.
  if (auto v14 = query<ICoreWebView2_14>(view_, IID_ICoreWebView2_14)) {
    v14->add_ServerCertificateErrorDetected(
        handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler,
            [alive](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
              auto* window = alive();
              CoString uri, pem;
              ComPtr<ICoreWebView2Certificate> certificate;
              const bool read = window && SUCCEEDED(args->get_RequestUri(uri.out())) &&
                                SUCCEEDED(args->get_ServerCertificate(&certificate)) && certificate &&
                                SUCCEEDED(certificate->ToPemEncoding(pem.out()));
              const bool pinned = read && window->pinned(utf8_of(uri), utf8_of(pem));
              args->put_Action(pinned ? COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW
                                      : COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
              return S_OK;
            })
            .Get(),
        &token);
  } else if (!settings.pinned_certificates.empty()) {
    return std::unexpected(Error{"this WebView2 Runtime cannot trust the pinned certificate; a newer one is needed"});
  }
  return {};
}

bool WebView2Window::pinned(const std::string& uri, const std::string& pem) const {
  auto url = parse_url(uri);
  if (!url || url->scheme != "https") return false;
  const auto& pins = platform_.settings().pinned_certificates;
  return std::any_of(pins.begin(), pins.end(), [&](const PinnedCertificate& pin) {
    return same_host(pin.host, url->host) && same_certificate(pin.pem, pem);
  });
}

}  // namespace shell::win32
