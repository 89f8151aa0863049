// Finds what the machine has for OpenGL, and sets each web view's compositing from it (shell/gpu_policy.hpp).
#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

#include "shell/gpu_policy.hpp"

namespace shell::gtk {

// Looks at the render nodes in `dev`/dri (renderD*), whether this process may open each, and the kernel
// driver each is bound to (`sys`/class/drm/<node>/device/driver, a link named after the driver), and for
// /dev/nvidiactl. Nothing is opened or loaded: a few directory entries and links, well under a millisecond.
// The roots are parameters so that a test can hand it a tree of its own.
GpuFindings probe_gpu(const std::filesystem::path& dev = "/dev", const std::filesystem::path& sys = "/sys");

// Turns the compositor off in this view's settings where the machine has no OpenGL in hardware, and gives its
// content manager the page rules for that path (page_style_without_compositor); elsewhere the
// settings keep the engine's default, and the engine's own WEBKIT_DISABLE_COMPOSITING_MODE works as always.
// Call it on a view before it loads anything.
void apply_compositing_policy(WebKitWebView* view);

}  // namespace shell::gtk
