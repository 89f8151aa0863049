// The pinned certificates: each trusted for its own host, and for no other.
#include <fmt/core.h>

#include "shell/gtk/platform_gtk.hpp"

namespace shell::gtk {

std::expected<void, Error> pin_certificates(WebKitWebContext* context, const std::vector<PinnedCertificate>& pins) {
  for (const auto& pin : pins) {
    GError* raw = nullptr;
    GPtr<GTlsCertificate> certificate = adopt(g_tls_certificate_new_from_pem(pin.pem.c_str(), -1, &raw));
    GErrorPtr error(raw);
    if (!certificate) {
      return std::unexpected(
          Error{fmt::format("cannot read the certificate pinned for {}: {}", pin.host, error_text(error))});
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), pin.host.c_str());
  }
  return {};
}

}  // namespace shell::gtk
