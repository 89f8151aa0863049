// The web view on Windows takes nothing from the environment that could stop it.
#include "shell/backend.hpp"

namespace shell {

std::expected<void, Error> prepare_environment() { return {}; }

}  // namespace shell
