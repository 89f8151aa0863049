#pragma once

#include "shell/context.hpp"

namespace host {

extern const shell::WindowIcon kWindowIcon;

}  // namespace host
