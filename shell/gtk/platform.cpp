// The GTK 3 + WebKitGTK 4.1 backend: one GtkWindow and one WebKitWebView per window, one web context, the
// program origin as a custom secure scheme, and the bridge's message handler, which carries the core's page
// script both ways. This file holds the platform itself: start-up, the event loop and the way back to it.
#include "shell/gtk/platform.hpp"

#include <future>

#include "shell/gtk/sandbox_sweep.hpp"

namespace shell {
namespace gtk {

GtkPlatform::~GtkPlatform() {
  if (warm_timer_) g_source_remove(warm_timer_);
  warm_.reset();
  end_orphaned_sandboxes();
}

std::expected<void, Error> GtkPlatform::init() {
  if (auto folders = prepare_engine_folders(); !folders) return folders;
  adopt_orphaned_descendants();  // before the engine starts anything
  // With no OpenGL in hardware every view paints without the compositor, so the engine's DMA-BUF renderer
  // has nothing to show; left on, the context loads Mesa's software rasterizer for it before the first page
  // (50-150 ms here). Set before any other thread runs, as the folders are fitted, and never over the user's
  // own value.
  if (choose_compositing(probe_gpu()).policy == CompositingPolicy::never) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  // Reading the first certificate loads the TLS backend, 10-20 ms on a machine without a GPU, which
  // runs here beside GTK's and the web context's start-up instead of before the first page's load.
  auto certificates = std::async(std::launch::async, PinnedTrust::read, std::cref(settings_.pinned_certificates));
  // The windows' class and application id come from these, and the desktop matches them to the program's
  // desktop entry, which is named after the identifier. Opening the display sets the class from the
  // program name with a capital first letter, so the class is set again after it.
  g_set_prgname(settings_.identifier.c_str());
  g_set_application_name(settings_.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error{"cannot open the display"});
  gdk_set_program_class(settings_.identifier.c_str());

  auto context = make_web_context(settings_.scheme, &GtkPlatform::on_scheme_request, this);
  if (!context) return std::unexpected(context.error());
  context_ = std::move(*context);
  refuse_downloads(context_.get());
  auto read = certificates.get();
  if (!read) return std::unexpected(read.error());
  trust_ = PinnedTrust::start(context_.get(), std::move(*read));

  GBytesPtr pixels(g_bytes_new(settings_.icon.data(), settings_.icon.size()));
  icon_ =
      adopt(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4));
  return {};
}

// An idle source on the default context: attaching one is thread-safe and wakes the loop, and unlike invoking
// directly it never runs the work inside the caller when the caller is the UI thread itself.
void GtkPlatform::run() { g_main_loop_run(loop_.get()); }

void GtkPlatform::quit() { g_main_loop_quit(loop_.get()); }

void GtkPlatform::post(std::function<void()> work) {
  using Work = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        (*static_cast<Work*>(held))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer held) { delete static_cast<Work*>(held); });
}

std::expected<std::unique_ptr<PlatformWindow>, Error> GtkPlatform::create_window(const WindowOptions& options,
                                                                                 const std::string& url) {
  auto window = std::make_unique<GtkPlatformWindow>(*this, options.label);
  if (auto opened = window->open(options, url); !opened) return std::unexpected(opened.error());
  return window;
}

}  // namespace gtk

std::expected<std::unique_ptr<Platform>, Error> make_platform(PlatformDelegate& delegate, PlatformSettings settings) {
  auto platform = std::make_unique<gtk::GtkPlatform>(delegate, std::move(settings));
  if (auto ready = platform->init(); !ready) return std::unexpected(ready.error());
  return platform;
}

}  // namespace shell
