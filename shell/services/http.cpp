// The HTTP group: clients, and requests through them. The HTTP scope is asked before anything is sent;
// no build admits any address, so no request ever leaves the program.
#include <cstdint>
#include <set>

#include <fmt/core.h>

#include "shell/scopes.hpp"
#include "shell/services/services.hpp"
#include "shell/services/args.hpp"

namespace shell {
namespace {

// The clients pages have created and not yet dropped; they live as long as the service table.
struct Clients {
  std::set<std::uint64_t> open;
  std::uint64_t next = 1;
};

}  // namespace

void add_http_services(ServiceTable& table) {
  auto clients = std::make_shared<Clients>();
  table.emplace("shell:http.create_client", [clients](ServiceCall call) {
    std::uint64_t id = clients->next++;
    clients->open.insert(id);
    std::move(call.reply).resolve(id);
  });
  table.emplace("shell:http.drop_client", [clients](ServiceCall call) {
    auto id = args::integer(call.args, "client");
    if (!id) return std::move(call.reply).reject(id.error());
    if (*id < 0 || clients->open.erase(static_cast<std::uint64_t>(*id)) == 0) {
      return std::move(call.reply).reject(fmt::format("no HTTP client {}", *id));
    }
    std::move(call.reply).resolve(nullptr);
  });
  table.emplace("shell:http.request", [clients](ServiceCall call) {
    auto url = args::text(call.args, "url");
    if (!url) return std::move(call.reply).reject(url.error());
    if (auto allowed = allow_address(call.app.scopes(), *url); !allowed)
      return std::move(call.reply).reject(allowed.error());
    std::move(call.reply)
        .reject(fmt::format("address `{}` cannot be reached: the shell sends no HTTP requests", abridged(*url)));
  });
}

}  // namespace shell
