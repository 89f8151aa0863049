#include "shell/gtk/gpu_probe.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace shell::gtk {

namespace fs = std::filesystem;

GpuFindings probe_gpu(const fs::path& dev, const fs::path& sys) {
  GpuFindings found;
  std::error_code ec;
  for (fs::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    RenderNode node{name, {}, ::access(it->path().c_str(), R_OK | W_OK) == 0};
    std::error_code link_error;
    fs::path driver = fs::read_symlink(sys / "class" / "drm" / name / "device" / "driver", link_error);
    if (!link_error) node.driver = driver.filename().string();
    found.render_nodes.push_back(std::move(node));
  }
  // Directory order is arbitrary; the first node is the one the engine's drivers would pick too.
  std::sort(found.render_nodes.begin(), found.render_nodes.end(),
            [](const RenderNode& a, const RenderNode& b) { return a.name < b.name; });
  found.vendor_gl_device = fs::exists(dev / "nvidiactl", ec);
  return found;
}

void apply_compositing_policy(WebKitWebView* view) {
  const CompositingDecision decision = choose_compositing(probe_gpu());
  g_debug("compositing: %s, %s", decision.policy == CompositingPolicy::never ? "off" : "the engine's default",
          decision.reason.c_str());
  if (decision.policy == CompositingPolicy::never) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Each frame of an animated scroll repaints the whole view here: a wheel click goes its step at once.
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    const std::string style(page_style_without_compositor());
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
    webkit_user_style_sheet_unref(sheet);
  }
}

}  // namespace shell::gtk
