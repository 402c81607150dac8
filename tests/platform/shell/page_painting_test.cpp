// Which machines paint the pages' tiles on the CPU: those whose kernel lists
// no render node, unless the user chose WebKit's way themselves.
#include "platform/shell/page_painting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/test_env.h"

namespace zuvor::shell {
namespace {

TEST(PagePainting, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    const char* what;
    std::vector<const char*> devices;  // entries of the folder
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

TEST(PagePainting, TheCpuIsChosenOnlyWithoutAGpuAndWithoutTheUsersOwnChoice) {
  EXPECT_TRUE(paint_tiles_on_cpu(false, false));
  EXPECT_FALSE(paint_tiles_on_cpu(true, false));
  EXPECT_FALSE(paint_tiles_on_cpu(false, true)) << "the user's own setting, 0 or 1, stands";
  EXPECT_FALSE(paint_tiles_on_cpu(true, true));
}

}  // namespace
}  // namespace zuvor::shell
