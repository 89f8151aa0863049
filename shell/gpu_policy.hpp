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

}  // namespace shell
