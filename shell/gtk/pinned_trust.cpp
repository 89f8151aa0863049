#include "shell/gtk/pinned_trust.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fmt/core.h>
#include <glib-unix.h>

#include "shell/diagnostics.hpp"
#include "shell/url.hpp"

namespace shell::gtk {
namespace {

// How often and how long to wait for the engine to notice that its network process has gone: trust handed
// over before then goes to the process that ended and is lost. A new process that a page's request starts
// takes tens of milliseconds to come up and take the request; trust handed over meanwhile comes first.
constexpr guint kRetryMs = 10;
constexpr int kRetries = 1000;

// The engine starts its network process as a child of this process; /proc cuts its name at 15 characters.
constexpr std::string_view kNetworkProcess = "WebKitNetworkPr";

struct Child {
  pid_t pid;
  unsigned long long started;
};

// The live network processes among this process's children, from /proc/<pid>/stat:
// "pid (name) state ppid … starttime (field 22)".
std::vector<Child> network_processes() {
  std::vector<Child> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string number = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), pid).ptr != number.data() + number.size())
      continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto open = stat.find('('), close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    if (std::string_view(stat).substr(open + 1, close - open - 1) != kNetworkProcess) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, field;
    long parent = 0;
    rest >> state >> parent;
    for (int read = 5; read <= 22 && rest >> field; ++read) {
    }
    if (!rest || parent != getpid() || state == "Z" || state == "X") continue;
    found.push_back({pid, std::stoull(field)});
  }
  return found;
}

}  // namespace

std::expected<PinnedTrust::Certificates, Error> PinnedTrust::read(const std::vector<PinnedCertificate>& pins) {
  Certificates read;
  for (const auto& pin : pins) {
    GError* raw = nullptr;
    GPtr<GTlsCertificate> certificate = adopt(g_tls_certificate_new_from_pem(pin.pem.c_str(), -1, &raw));
    GErrorPtr error(raw);
    if (!certificate) {
      return std::unexpected(
          Error{fmt::format("cannot read the certificate pinned for {}: {}", pin.host, error_text(error))});
    }
    // The engine looks the host up as its addresses write it: in lower case.
    read.emplace_back(lower_ascii(pin.host), std::move(certificate));
  }
  return read;
}

std::unique_ptr<PinnedTrust> PinnedTrust::start(WebKitWebContext* context, Certificates pins) {
  std::unique_ptr<PinnedTrust> trust(new PinnedTrust(context));
  trust->pins_ = std::move(pins);
  if (trust->pins_.empty()) return trust;
  trust->allow();
  if (!trust->watch_new_process()) trust->restore();
  return trust;
}

PinnedTrust::~PinnedTrust() {
  if (ended_source_) g_source_remove(ended_source_);
  if (retry_source_) g_source_remove(retry_source_);
  if (pidfd_ >= 0) close(pidfd_);
}

void PinnedTrust::allow() const {
  for (const auto& [host, certificate] : pins_) {
    webkit_web_context_allow_tls_certificate_for_host(context_, certificate.get(), host.c_str());
  }
}

bool PinnedTrust::watch_new_process() {
  // With several web contexts in one process (tests), the newest is taken: the one just started.
  const Child* newest = nullptr;
  const auto running = network_processes();
  for (const Child& child : running) {
    if (child.pid != process_ && (!newest || child.started > newest->started)) newest = &child;
  }
  if (!newest) return false;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, newest->pid, 0));
  if (fd < 0) return false;
  process_ = newest->pid;
  pidfd_ = fd;
  ended_source_ = g_unix_fd_add(pidfd_, G_IO_IN, &PinnedTrust::on_ended, this);
  return true;
}

void PinnedTrust::restore() {
  retries_ = 0;
  if (!retry_source_ && on_retry(this) == G_SOURCE_CONTINUE) {
    retry_source_ = g_timeout_add(kRetryMs, &PinnedTrust::on_retry, this);
  }
}

gboolean PinnedTrust::on_ended(gint, GIOCondition, gpointer self) {
  auto* trust = static_cast<PinnedTrust*>(self);
  close(trust->pidfd_);
  trust->pidfd_ = -1;
  trust->ended_source_ = 0;
  trust->restore();
  return G_SOURCE_REMOVE;
}

gboolean PinnedTrust::on_retry(gpointer self) {
  auto* trust = static_cast<PinnedTrust*>(self);
  trust->allow();
  const bool ended_before = trust->process_ != 0;
  if (trust->watch_new_process()) {
    trust->retry_source_ = 0;
    if (ended_before) {
      diagnose(
          "Lumavo: the engine's network process ended; the one started after it trusts the pinned "
          "certificates again");
    }
    return G_SOURCE_REMOVE;
  }
  if (++trust->retries_ < kRetries) return G_SOURCE_CONTINUE;
  trust->retry_source_ = 0;
  diagnose(
      "Lumavo: the engine's network process could not be found; if it ends, the pinned certificates "
      "are not trusted by the next one");
  return G_SOURCE_REMOVE;
}

}  // namespace shell::gtk
