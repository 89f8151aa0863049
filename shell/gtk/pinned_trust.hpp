// The certificates pinned for their hosts, trusted by the engine's network process: the one running now and
// every one the engine starts after the one before has ended (killed, crashed). The engine keeps such trust
// only inside the network process, and starts the next one without it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/glib/gptr.hpp"

namespace shell::gtk {

class PinnedTrust {
 public:
  // The certificates read from their PEM texts, each with the host it is trusted for.
  using Certificates = std::vector<std::pair<std::string, GPtr<GTlsCertificate>>>;
  // Reads the pinned certificates. It touches no GTK or engine state, so it may run on another thread: the
  // first one loads the TLS backend, which takes a while, and start-up does other work meanwhile.
  static std::expected<Certificates, Error> read(const std::vector<PinnedCertificate>& pins);
  // Trusts each certificate for its host alone from now on. `context` must outlive the result.
  static std::unique_ptr<PinnedTrust> start(WebKitWebContext* context, Certificates pins);
  ~PinnedTrust();
  PinnedTrust(const PinnedTrust&) = delete;
  PinnedTrust& operator=(const PinnedTrust&) = delete;

 private:
  explicit PinnedTrust(WebKitWebContext* context) : context_(context) {}
  // Hands the trust to the network process the engine has now, which starts one if it has none.
  void allow() const;
  // Watches the network process running now, if it is not the one that ended; true if there is one.
  bool watch_new_process();
  // Until the engine runs a new network process: allow() again and again, then watch the new one.
  void restore();
  static gboolean on_ended(gint fd, GIOCondition, gpointer self);
  static gboolean on_retry(gpointer self);

  WebKitWebContext* context_;
  Certificates pins_;
  pid_t process_ = 0;  // the network process watched, or the last one that ended
  int pidfd_ = -1;
  guint ended_source_ = 0;
  guint retry_source_ = 0;
  int retries_ = 0;
};

}  // namespace shell::gtk
