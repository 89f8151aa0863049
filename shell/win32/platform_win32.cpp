// The Windows platform, as far as it exists: it has no web view backend yet (docs/windows.md designs one), so
// building an application fails with that reason and the program takes its failed-start path.
#include <memory>

#include "shell/desktop.hpp"
#include "shell/platform.hpp"
#include "shell/win32/virtual_keys.hpp"  // its codes are checked against the system's here

namespace shell {
namespace {
const Error kNoBackend{"this build has no web view backend for Windows"};
}  // namespace

std::expected<std::unique_ptr<Platform>, Error> make_platform(PlatformDelegate&, PlatformSettings) {
  return std::unexpected(kNoBackend);
}

std::expected<std::unique_ptr<Desktop>, Error> make_desktop() { return std::unexpected(kNoBackend); }

}  // namespace shell
