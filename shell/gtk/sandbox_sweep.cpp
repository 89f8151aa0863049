#include "shell/gtk/sandbox_sweep.hpp"

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace shell::gtk {
namespace {

// Whether `pid` is the sandbox helper's first process of a namespace of its own, and a child of ours: its
// monitor, whose child it was, has gone.
bool orphaned_sandbox(const std::filesystem::path& proc) {
  std::ifstream status(proc / "status");
  std::string line, name;
  pid_t parent = 0;
  bool first_of_namespace = false;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Name:") {
      fields >> name;
    } else if (key == "PPid:") {
      fields >> parent;
    } else if (key == "NSpid:") {
      long outer = 0, inner = 0, count = 0;
      for (long value = 0; fields >> value; ++count) (count == 0 ? outer : inner) = value;
      first_of_namespace = count >= 2 && inner == 1 && outer != 1;
    }
  }
  return name == "bwrap" && parent == ::getpid() && first_of_namespace;
}

}  // namespace

void adopt_orphaned_descendants() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void end_orphaned_sandboxes() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string number = entry.path().filename().string();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!orphaned_sandbox(entry.path())) continue;
    // Ours, and unreaped: its number cannot have gone to another process.
    const auto pid = static_cast<pid_t>(std::stol(number));
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace shell::gtk
