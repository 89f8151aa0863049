// Whether the web engine composites its pages with OpenGL: only where the machine can run OpenGL in hardware.
// Without a GPU the engine's compositor runs on a software rasterizer (llvmpipe): the first paint comes later,
// video is drawn late and every window holds more memory than painting without it. The backend's probe reports what it
// finds; this table turns that into the policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One DRM render node (/dev/dri/renderD*), the device OpenGL drivers render through.
struct RenderNode {
  std::string name;     // "renderD128"
  std::string driver;   // the kernel driver bound to its device ("i915", "amdgpu", "vgem"); "" if unknown
  bool usable = false;  // this process may open it for reading and writing
};

// What the probe found of the machine's graphics.
struct GpuFindings {
  std::vector<RenderNode> render_nodes;
  // A vendor's own GL device that renders without a render node (the proprietary NVIDIA driver before its
  // DRM module: /dev/nvidiactl).
  bool vendor_gl_device = false;
};

enum class CompositingPolicy {
  engine_default,  // leave the engine's own setting (and its environment switches) alone
  never,           // paint without the compositor: no OpenGL in the web process
};

struct CompositingDecision {
  CompositingPolicy policy;
  std::string reason;  // for the log: what decided it
};

// How a kernel graphics driver renders OpenGL, as far as its name tells.
enum class DriverKind {
  display_only,  // no 3D engine behind it: Mesa renders in software on it
  unknown,       // a GPU, or a virtual one that may or may not pass 3D through: the engine decides
};
DriverKind driver_kind(std::string_view driver);

CompositingDecision choose_compositing(const GpuFindings& found);

// Page rules for the views that paint without the compositor. There every change on the page repaints
// whatever lies under it, the playing video included, where a compositor would redraw the changed layer
// alone. While a lesson plays and the pointer rests, the player library fades its control bar out but keeps
// laying it out and painting it, and its progress bar moves every few frames: about a quarter of
// playback's processor time on these machines. Once the bar has faded out it leaves the page (skipping only
// its contents left its box, whose size the library asks for every 30 ms); it comes back the moment the user
// moves. And each new frame repaints the video element's whole box, so the element is given the picture's
// own height, centred in the player's black box (which the library draws anyway): the bands above and below
// a wide picture are no longer repainted with every frame, and the player looks the same.
std::string_view page_style_without_compositor();

}  // namespace shell
