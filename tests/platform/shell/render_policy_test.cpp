// Which machines composite the pages with GL: those whose kernel lists a
// render node.
#include "platform/shell/render_policy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.h"

namespace zuvor::shell {
namespace {

TEST(RenderPolicy, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    const char* what;
    std::vector<const char*> devices;  // entries of the folder; none: no folder
    bool folder;
    bool gpu;
  };
  const Case cases[] = {
      {"no folder (no GPU driver at all)", {}, false, false},       {"an empty folder", {}, true, false},
      {"a display-only device", {"card0", "by-path"}, true, false}, {"a GPU", {"card0", "renderD128"}, true, true},
      {"a second GPU's node only", {"renderD129"}, true, true},
  };
  for (const Case& c : cases) {
    zuvor::testing::TempDir home;
    const auto dri = home.path() / "dri";
    if (c.folder) std::filesystem::create_directory(dri);
    for (const char* name : c.devices) std::ofstream(dri / name).put('\0');
    EXPECT_EQ(has_gpu_render_node(dri), c.gpu) << c.what;
  }
}

}  // namespace
}  // namespace zuvor::shell
