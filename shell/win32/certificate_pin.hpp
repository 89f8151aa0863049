// Certificates compared as certificates: the DER bytes inside the PEM text. The same certificate comes with
// other line breaks, line lengths or spaces from one encoder to another, and its text must still match.
#pragma once

#include <string_view>

namespace shell::win32 {

// Whether two PEM texts hold the same certificate; text that holds none matches nothing.
bool same_certificate(std::string_view pem, std::string_view other_pem);

}  // namespace shell::win32
