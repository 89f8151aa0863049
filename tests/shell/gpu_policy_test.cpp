// Compositing only where OpenGL runs in hardware: what the probe finds on a machine, and the policy each
// finding gives.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gpu_policy.hpp"
#include "shell/gtk/gpu_probe.hpp"

namespace {

using shell::CompositingPolicy;
using shell::GpuFindings;
using shell::RenderNode;
namespace fs = std::filesystem;

// One row of the policy table. `found` goes straight to choose_compositing, so these rows touch no
// file system; `what` is printed only when an expectation fails.
struct Case {
  const char* what;
  GpuFindings found;
  CompositingPolicy policy;
};

TEST(CompositingPolicy, FollowsWhatTheMachineHas) {
  // The braces nest as findings, list of nodes, node, and a node is its name, its driver and
  // whether this process can use it. The last row leaves the list empty and sets the vendor flag
  // that follows it.
  const std::vector<Case> cases = {
      {"nothing at all (a virtual machine, a container, an old laptop without its driver)",
       {},
       CompositingPolicy::never},
      {"an Intel GPU", {{{"renderD128", "i915", true}}}, CompositingPolicy::engine_default},
      {"an AMD GPU", {{{"renderD128", "amdgpu", true}}}, CompositingPolicy::engine_default},
      {"a driver the table does not know", {{{"renderD128", "asahi", true}}}, CompositingPolicy::engine_default},
      {"a node whose driver could not be read", {{{"renderD128", "", true}}}, CompositingPolicy::engine_default},
      {"a virtual GPU that may pass 3D through",
       {{{"renderD128", "virtio_gpu", true}}},
       CompositingPolicy::engine_default},
      {"only the software renderers' buffer device", {{{"renderD128", "vgem", true}}}, CompositingPolicy::never},
      {"a server's management chip", {{{"renderD128", "ast", true}}}, CompositingPolicy::never},
      {"a GPU this process may not open (not in the render group)",
       {{{"renderD128", "i915", false}}},
       CompositingPolicy::never},
      {"a display-only node first, a GPU second",
       {{{"renderD128", "vgem", true}, {"renderD129", "nouveau", true}}},
       CompositingPolicy::engine_default},
      {"an unusable GPU beside a usable display-only node",
       {{{"renderD128", "amdgpu", false}, {"renderD129", "vgem", true}}},
       CompositingPolicy::never},
      {"the proprietary NVIDIA driver without its DRM module", {{}, true}, CompositingPolicy::engine_default},
  };
  // Usable and able to render must hold for the same node. A usable vgem beside a usable nouveau
  // gives engine_default, while an unusable amdgpu beside a usable vgem gives never, although each
  // condition is met by one of the two.
  for (const Case& c : cases) {
    const auto decision = shell::choose_compositing(c.found);
    EXPECT_EQ(decision.policy, c.policy) << c.what << ": " << decision.reason;
    // A reason is required for both policies, not only when compositing is turned off.
    EXPECT_FALSE(decision.reason.empty()) << c.what;
  }
}

TEST(CompositingPolicy, TheReasonNamesTheNodeThatKeptTheDefault) {
  // The deciding node comes second, so a reason built from the first node in the list would fail
  // here.
  const auto decision = shell::choose_compositing({{{"renderD128", "vgem", true}, {"renderD129", "radeon", true}}});
  EXPECT_NE(decision.reason.find("renderD129"), std::string::npos) << decision.reason;
  EXPECT_NE(decision.reason.find("radeon"), std::string::npos) << decision.reason;
}

// A /dev and /sys of the test's own, laid out as the kernel lays them out.
class GpuProbe : public testing::Test {
 protected:
  // Leaves dev/dri out on purpose: node() creates it, and the tests that never call node() depend
  // on its absence.
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's tree.
    root_ = fs::temp_directory_path() / ("lumavo-gpu-probe-" + std::to_string(::getpid()));
    // A run that died before TearDown may have left a tree under a process id that is now in use
    // again.
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys/bus/pci/drivers");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Adds one device in both trees: a file under dev/dri and a device folder under sys/class/drm.
  // An empty driver leaves out the `driver` link, which is how a driver that cannot be read looks
  // to the probe.
  void node(const std::string& name, const std::string& driver) {
    fs::create_directories(root_ / "dev/dri");
    std::ofstream(root_ / "dev/dri" / name).put('\0');
    fs::path device = root_ / "sys/class/drm" / name / "device";
    fs::create_directories(device);
    if (driver.empty()) return;
    fs::create_directories(root_ / "sys/bus/pci/drivers" / driver);
    // A relative link is resolved from the folder that holds it. From
    // sys/class/drm/renderD128/device the four steps up end at sys, so the link leads to
    // sys/bus/pci/drivers/i915, and its last component is the driver's name.
    fs::create_symlink(fs::path("../../../../bus/pci/drivers") / driver, device / "driver");
  }
  GpuFindings probe() { return shell::gtk::probe_gpu(root_ / "dev", root_ / "sys"); }

  fs::path root_;
};

TEST_F(GpuProbe, NoDriFolderMeansNoRenderNode) {
  const GpuFindings found = probe();
  EXPECT_TRUE(found.render_nodes.empty());
  EXPECT_FALSE(found.vendor_gl_device);
  EXPECT_EQ(shell::choose_compositing(found).policy, CompositingPolicy::never);
}

TEST_F(GpuProbe, ReadsEachRenderNodeAndItsDriverInOrder) {
  // Created out of order, because a directory listing promises no order; the indexes below hold
  // only if the probe sorts.
  node("renderD129", "vgem");
  node("renderD128", "i915");
  node("card0", "i915");  // the display node is not where OpenGL renders
  node("renderD130", "");
  const GpuFindings found = probe();
  // Stops the test here on a wrong count, since the lines below index up to 2.
  ASSERT_EQ(found.render_nodes.size(), 3u);
  EXPECT_EQ(found.render_nodes[0].name, "renderD128");
  EXPECT_EQ(found.render_nodes[0].driver, "i915");
  EXPECT_TRUE(found.render_nodes[0].usable);
  EXPECT_EQ(found.render_nodes[1].name, "renderD129");
  EXPECT_EQ(found.render_nodes[1].driver, "vgem");
  EXPECT_EQ(found.render_nodes[2].name, "renderD130");
  EXPECT_EQ(found.render_nodes[2].driver, "");
  EXPECT_EQ(shell::choose_compositing(found).policy, CompositingPolicy::engine_default);
}

TEST_F(GpuProbe, SeesTheVendorDevice) {
  // No dri folder exists in this test, so the vendor device alone has to bring about
  // engine_default.
  std::ofstream(root_ / "dev/nvidiactl").put('\0');
  const GpuFindings found = probe();
  EXPECT_TRUE(found.vendor_gl_device);
  EXPECT_EQ(shell::choose_compositing(found).policy, CompositingPolicy::engine_default);
}

}  // namespace
