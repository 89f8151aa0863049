#include "shell/win32/certificate_pin.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <vector>

namespace shell::win32 {
namespace {

// The bytes of the first certificate in `pem`, as the system reads its armour and Base64.
std::optional<std::vector<BYTE>> der_of(std::string_view pem) {
  const std::string text(pem);
  DWORD size = 0;
  if (text.empty() ||
      !::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr) ||
      size == 0) {
    return std::nullopt;
  }
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  der.resize(size);
  return der;
}

}  // namespace

bool same_certificate(std::string_view pem, std::string_view other_pem) {
  const auto der = der_of(pem);
  return der && der == der_of(other_pem);
}

}  // namespace shell::win32
