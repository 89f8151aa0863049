#include "tests/harness/dev_server.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/glib/gptr.hpp"
#include "shell/launch.hpp"
#include "tests/harness/driver.hpp"
#include "tests/harness/origins.hpp"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

const fs::path kWebDir = LUMAVO_WEB_DIR;
// What `npm run dev` runs ("dev": "vite"), started here directly so that it is our own child and goes with us.
const fs::path kVite = "node_modules/vite/bin/vite.js";

bool accepts(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

// The sources are copied; the installed packages are linked file by file when the copy is on the same file
// system (fast, and nothing writes into a package), copied otherwise. The server's cache of prebundled
// packages then lands in the copy, so runs at the same time do not share it.
std::expected<void, shell::Error> copy_web_sources(const fs::path& to) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kWebDir, ec)) {
    const auto name = entry.path().filename();
    if (name == "dist" || name == "node_modules") continue;
    fs::copy(entry.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
      return std::unexpected(shell::Error{fmt::format("cannot copy {}: {}", entry.path().string(), ec.message())});
  }
  if (ec) return std::unexpected(shell::Error{fmt::format("cannot read {}: {}", kWebDir.string(), ec.message())});
  const auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  fs::copy(kWebDir / "node_modules", to / "node_modules", options | fs::copy_options::create_hard_links, ec);
  if (ec) {
    fs::remove_all(to / "node_modules", ec);
    fs::copy(kWebDir / "node_modules", to / "node_modules", options, ec);
    if (ec) return std::unexpected(shell::Error{fmt::format("cannot copy node_modules: {}", ec.message())});
  }
  return {};
}

struct DevServer::Process {
  explicit Process(shell::Child started) : child(std::move(started)) {}
  ~Process() {
    child.terminate();
    (void)child.wait();
  }
  bool running() { return !child.poll(); }
  shell::Child child;
};

bool DevServer::installed() {
  std::error_code ec;
  return fs::is_regular_file(kWebDir / kVite, ec);
}

std::expected<std::unique_ptr<DevServer>, shell::Error> DevServer::start(const Settings& settings) {
  std::error_code ec;
  fs::create_directories(LUMAVO_TEST_WORK_DIR, ec);
  std::string pattern = (fs::path(LUMAVO_TEST_WORK_DIR) / "devserver-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    return std::unexpected(shell::Error{fmt::format("cannot make a folder like {}", pattern)});
  const fs::path dir = pattern;
  if (auto copied = copy_web_sources(dir); !copied) {
    fs::remove_all(dir, ec);
    return std::unexpected(copied.error());
  }
  const std::string node = [] {
    const shell::glib::GChars found(g_find_program_in_path("node"));
    return std::string(found ? found.get() : "");
  }();
  if (node.empty()) return std::unexpected(shell::Error{std::string("node is not on PATH")});

  // The port is free when chosen and the server takes it at once; should another program take it first,
  // the server stops (strictPort) and another port is tried.
  std::string failures;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint16_t port = free_port();
    const std::string log = (dir / fmt::format("server-{}.log", attempt)).string();
    // The server goes with the test program, even when the test program crashes.
    shell::Launch what;
    what.argv = {"setpriv",      "--pdeathsig",   "TERM", "--", node, kVite.string(), "--port", std::to_string(port),
                 "--strictPort", "--clearScreen", "false"};
    what.output = shell::Stream::file(log);
    what.error_joins_output = true;
    what.environment = {{"LUMAVO_CATALOGUE_ORIGIN", settings.catalogue_origin},
                        {"LUMAVO_CONTENT_ORIGIN", settings.content_origin},
                        {"NO_COLOR", "1"}};
    what.folder = dir.string();
    auto started = shell::launch(what);
    if (!started)
      return std::unexpected(
          shell::Error{fmt::format("cannot start the development server: {}", started.error().message)});
    auto process = std::make_unique<Process>(std::move(*started));
    bool up = pump_until([&] { return accepts(port) || !process->running(); }, 60s) && process->running();
    if (up) return std::unique_ptr<DevServer>(new DevServer(dir, std::move(process), port));
    process.reset();
    std::ifstream in(log);
    failures += fmt::format("port {}: {}\n", port, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  fs::remove_all(dir, ec);
  return std::unexpected(shell::Error{"the development server did not start:\n" + failures});
}

DevServer::DevServer(fs::path dir, std::unique_ptr<Process> process, std::uint16_t port)
    : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}

DevServer::~DevServer() {
  process_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string DevServer::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string DevServer::log() const {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

bool DevServer::edit(const fs::path& relative, const std::string& from, const std::string& to) const {
  const fs::path file = dir_ / relative;
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace testing_support
