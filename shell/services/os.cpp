// The operating-system group: facts about the system the program runs on.
#include <filesystem>
#include <system_error>

#include "shell/desktop.hpp"
#include "shell/system.hpp"
#include "shell/services/services.hpp"

namespace shell {
namespace {

using nlohmann::json;

std::string utf8(const std::filesystem::path& p) {
  std::u8string text = p.u8string();
  return {text.begin(), text.end()};
}

// `platform` and `family` in the pages' own words; the rest as the system says.
const std::pair<const char*, std::function<Outcome(ServiceHost&)>> kFacts[] = {
    {"platform", [](ServiceHost& app) -> Outcome { return app.system().os().platform; }},
    {"family", [](ServiceHost& app) -> Outcome { return app.system().os().family; }},
    {"type", [](ServiceHost& app) -> Outcome { return app.system().os().type; }},
    {"version", [](ServiceHost& app) -> Outcome { return app.system().os().version; }},
    {"arch", [](ServiceHost& app) -> Outcome { return app.system().os().arch; }},
    {"tempdir",
     [](ServiceHost&) -> Outcome {
       std::error_code ec;
       auto dir = std::filesystem::temp_directory_path(ec);
       if (ec) return std::unexpected(json("the temporary folder is not known: " + ec.message()));
       return utf8(dir);
     }},
    {"locale",
     [](ServiceHost& app) -> Outcome {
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
