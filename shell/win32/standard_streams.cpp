// Standard error on Windows: a program of the graphical subsystem usually has none, and writing to a stream
// that has none fails quietly; no signal ends a process for a broken pipe. Nothing to prepare.
#include "shell/diagnostics.hpp"

namespace shell {

void prepare_standard_streams() noexcept {}

}  // namespace shell
