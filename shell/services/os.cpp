// The operating-system group: facts about the system the program runs on.
#include <sys/utsname.h>

#include <filesystem>
#include <system_error>

#include "shell/app_impl.hpp"

namespace shell {
namespace {

using nlohmann::json;

struct Uname {
  std::string sysname, release, machine;
};

Uname uname_now() {
  utsname u{};
  if (::uname(&u) != 0) return {"unknown", "unknown", "unknown"};
  return {u.sysname, u.release, u.machine};
}

// `platform` and `family` as the page's own vocabulary has them; the rest straight from the kernel.
const std::pair<const char*, std::function<Outcome(AppImpl&)>> kFacts[] = {
    {"platform", [](AppImpl&) -> Outcome { return "linux"; }},
    {"family", [](AppImpl&) -> Outcome { return "unix"; }},
    {"type", [](AppImpl&) -> Outcome { return uname_now().sysname; }},
    {"version", [](AppImpl&) -> Outcome { return uname_now().release; }},
    {"arch", [](AppImpl&) -> Outcome { return uname_now().machine; }},
    {"tempdir", [](AppImpl&) -> Outcome {
       std::error_code ec;
       auto dir = std::filesystem::temp_directory_path(ec);
       if (ec) return std::unexpected(json("the temporary folder is not known: " + ec.message()));
       return dir.string();
     }},
    {"locale", [](AppImpl& app) -> Outcome {
       auto locale = app.desktop().locale();
       return locale ? json(*locale) : json(nullptr);
     }},
};

}  // namespace

void add_os_services(ServiceTable& table) {
  for (const auto& [name, fact] : kFacts) {
    table.emplace(std::string("shell:os.") + name,
                  [&fact](ServiceCall call) { std::move(call.reply).answer(fact(call.app)); });
  }
}

}  // namespace shell
