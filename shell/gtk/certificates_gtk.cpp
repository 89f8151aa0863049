// The pinned certificates: each trusted for its own host, and for no other.
#include <fmt/core.h>

#include "shell/gtk/platform_gtk.hpp"

namespace shell::gtk {

std::expected<std::vector<ReadCertificate>, Error> read_certificates(const std::vector<PinnedCertificate>& pins) {
  std::vector<ReadCertificate> read;
  for (const auto& pin : pins) {
    GError* raw = nullptr;
    GPtr<GTlsCertificate> certificate = adopt(g_tls_certificate_new_from_pem(pin.pem.c_str(), -1, &raw));
    GErrorPtr error(raw);
    if (!certificate) {
      return std::unexpected(
          Error{fmt::format("cannot read the certificate pinned for {}: {}", pin.host, error_text(error))});
    }
    read.push_back({pin.host, std::move(certificate)});
  }
  return read;
}

void pin_certificates(WebKitWebContext* context, const std::vector<ReadCertificate>& certificates) {
  for (const auto& [host, certificate] : certificates) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  }
}

}  // namespace shell::gtk
