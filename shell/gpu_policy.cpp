#include "shell/gpu_policy.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

namespace shell {
namespace {

// Kernel drivers that bring up a display or a buffer allocator but no 3D engine: OpenGL through them is
// Mesa's software rasterizer (llvmpipe, softpipe or swrast), whatever the render node suggests. Of these only
// vgem usually has a render node; the rest are listed for the machines where they do.
constexpr std::array<std::string_view, 14> kDisplayOnlyDrivers = {
    "vgem", "vkms",       "simpledrm", "bochs-drm", "bochs", "cirrus", "cirrus-qemu",  // virtual and firmware
    "qxl",  "hyperv_drm",                                                              // VM displays without 3D
    "udl",  "evdi",       "gud",                                                       // USB display adapters
    "ast",  "mgag200",                                                                 // server management chips
};

}  // namespace

DriverKind driver_kind(std::string_view driver) {
  const bool display_only =
      std::find(kDisplayOnlyDrivers.begin(), kDisplayOnlyDrivers.end(), driver) != kDisplayOnlyDrivers.end();
  return display_only ? DriverKind::display_only : DriverKind::unknown;
}

// The first usable render node whose driver may have a 3D engine keeps the engine's default; so does a
// vendor's GL device. Everything else (no node, only nodes this process cannot open, only display-only
// drivers) leaves OpenGL to a software rasterizer, and then the compositor is off. A driver the table does
// not know counts as a GPU: a machine with one loses nothing.
CompositingDecision choose_compositing(const GpuFindings& found) {
  for (const RenderNode& node : found.render_nodes) {
    if (node.usable && driver_kind(node.driver) != DriverKind::display_only) {
      return {CompositingPolicy::engine_default,
              fmt::format("render node {} ({})", node.name, node.driver.empty() ? "driver unknown" : node.driver)};
    }
  }
  if (found.vendor_gl_device) return {CompositingPolicy::engine_default, "a vendor GL device without a render node"};
  if (found.render_nodes.empty()) return {CompositingPolicy::never, "no render node: OpenGL would be software"};
  const bool any_usable =
      std::any_of(found.render_nodes.begin(), found.render_nodes.end(), [](const RenderNode& n) { return n.usable; });
  return {CompositingPolicy::never, any_usable ? "only display drivers without 3D: OpenGL would be software"
                                               : "no render node this process may open: OpenGL would be software"};
}

std::string_view page_style_without_compositor() {
  // Audio-only players keep their bar shown, as the library has them.
  return R"CSS(.video-js.vjs-has-started.vjs-user-inactive.vjs-playing:not(.vjs-audio):not(.vjs-audio-only-mode) .vjs-control-bar {
  display: none;
  transition: visibility 1s, opacity 1s, display 1s allow-discrete;
}
.video-js video.vjs-tech {
  height: auto !important;
  max-height: 100%;
  bottom: 0;
  margin: auto 0;
})CSS";
}

}  // namespace shell
