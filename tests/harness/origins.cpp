#include "tests/harness/origins.hpp"

#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

[[noreturn]] void give_up(const char* what) {
  std::perror(what);
  std::abort();
}

// A loopback socket bound to a port the system chooses. With `reserve`, it asks for address reuse and is kept
// bound without listening: no other program's bind and no outgoing connection gets the port then, while our
// own servers, which ask for address reuse too, may listen on it.
class BoundPort {
 public:
  explicit BoundPort(bool reserve) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) give_up("socket");
    int on = 1;
    if (reserve && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) give_up("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) give_up("bind");
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) give_up("getsockname");
    port_ = ntohs(address.sin_port);
  }
  ~BoundPort() { close(fd_); }
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

struct Reserved {
  BoundPort catalogue{true};
  BoundPort content{true};
};

// Chosen on first use and held until the program ends.
const Reserved& reserved() {
  static const Reserved ports;
  return ports;
}

std::string https_localhost(std::uint16_t port) { return fmt::format("https://localhost:{}", port); }

bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool any = false;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    any = true;
  }
  return any;
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  // A middling quality: the table is made once per test, and its size does not matter here.
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::fprintf(stderr, "cannot compress a test page\n");
    std::abort();
  }
  out.resize(size);
  return out;
}

}  // namespace

std::uint16_t catalogue_port() { return reserved().catalogue.port(); }
std::uint16_t content_port() { return reserved().content.port(); }
std::string catalogue_origin() { return https_localhost(catalogue_port()); }
std::string content_origin() { return https_localhost(content_port()); }

std::uint16_t free_port() { return BoundPort(false).port(); }

ServedAssets::ServedAssets(const shell::AssetTable& stored) {
  const std::string catalogue = catalogue_origin();
  const std::string content = content_origin();
  for (const auto& entry : stored.entries()) {
    auto plain = shell::decompress(entry);
    if (!plain) {
      std::fprintf(stderr, "cannot read the stored test page %.*s: %s\n", static_cast<int>(entry.key.size()),
                   entry.key.data(), plain.error().message.c_str());
      std::abort();
    }
    bool named = replace_all(*plain, kCatalogueOriginPlaceholder, catalogue);
    named = replace_all(*plain, kContentOriginPlaceholder, content) || named;
    if (!named) {
      entries_.push_back(entry);
      continue;
    }
    const auto& blob = *blobs_.emplace_back(std::make_unique<const std::string>(compress(*plain)));
    entries_.push_back({entry.key, {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()}, plain->size()});
  }
  table_ = shell::AssetTable(entries_);  // same keys, same order
}

}  // namespace testing_support
