# Writes a C++ source defining host::pinned_certificates() from a PEM file (or none when PEM is empty).
# Usage: cmake -DPEM=<file or empty> -DHOST=<host name> -DOUT=<file.cpp> -P embed_pem.cmake
set(body "")
if(PEM)
  file(READ "${PEM}" text)
  if(NOT text MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "${PEM} holds no PEM certificate")
  endif()
  # The host name is a build setting: escaped, so whatever it holds it stays one C++ string.
  string(REPLACE "\\" "\\\\" host "${HOST}")
  string(REPLACE "\"" "\\\"" host "${host}")
  set(body "    {\"${host}\", R\"PEM(${text})PEM\"},\n")
endif()
set(content "// Generated at build time; do not edit.\n#include \"host/config.hpp\"\n\nnamespace host {\n\n"
            "std::vector<shell::PinnedCertificate> pinned_certificates() {\n  return {\n${body}  };\n}\n\n}  // namespace host\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
