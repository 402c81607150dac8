// Resolution of recording targets over monitors described by the test, and
// the JSON form of the target.
#include "video/capture_target.h"

#include <gtest/gtest.h>

#include "capture/fake_layers.h"
#include "capture/screenshots.h"
#include "telemetry/telemetry_recorder.h"

namespace zuvor::video {
namespace {

using capture::testing::FakeMonitor;
using capture::testing::FakeMonitors;
using capture::testing::FakeWindow;
using capture::testing::FakeWindows;

// Position and size are in physical pixels. The primary flag keeps the fake's default, so tests
// that depend on it go through flagged().
FakeMonitor monitor(display::MonitorHandle handle, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                    float scale, std::string device) {
  FakeMonitor m;
  m.handle = handle;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.scale = scale;
  m.device = std::move(device);
  return m;
}

// The target is built from the two fakes, so it must stay declared after them: members are
// initialised in declaration order. Tests fill the lists after construction and the target sees
// the change, so it works on these very objects.
struct Desktop {
  FakeMonitors monitors;
  FakeWindows windows;
  TargetDesktop target{monitors, windows};
};

// One region and what it must map to. With a crop, both the crop and the monitor are compared;
// without one, the call must fail and report error_tag. The crop is relative to the monitor's own
// corner, not to the desktop.
struct RegionCase {
  const char* name;
  RegionScope region;
  std::optional<CropRect> crop;  // absent: fails
  display::MonitorHandle monitor = 0;
  const char* error_tag = "";
};

TEST(MapRegionToMonitor, Table) {
  // In the scaled row, 1600,100 and 801x401 times 1.25 give 2000,125 and 1001.25x501.25; less the
  // monitor's left edge at 1920 the crop starts at 80,125, and the size goes down to even numbers,
  // 1000x500. On the shared edge, the centre 1900 + 20 = 1920 is the right monitor's first column,
  // as a right edge is exclusive; the start, 20 pixels left of it, is clamped to 0 and the width
  // stays 40. The last row's centre, 200,1300, lies below the left monitor and left of the right
  // one.
  const RegionCase cases[] = {
      {"scaled second monitor", {1600, 100, 801, 401}, CropRect{80, 125, 1000, 500}, 2},
      {"centre on the shared edge goes right", {1900, 500, 40, 40}, CropRect{0, 500, 40, 40}, 2},
      {"hangs over the right edge", {1800, 0, 200, 100}, CropRect{1800, 0, 120, 100}, 1},
      // Raw size kept, not shortened by the part above the edge.
      {"starts above the monitor", {100, -50, 100, 200}, CropRect{100, 0, 100, 200}, 1},
      {"1x1 is too small", {10, 10, 1, 1}, std::nullopt, 0, "windows_start_region_too_small"},
      {"2x2 is enough", {10, 10, 2, 2}, CropRect{10, 10, 2, 2}, 1},
      {"3x3 becomes 2x2", {10, 10, 3, 3}, CropRect{10, 10, 2, 2}, 1},
      {"odd size rounds down", {10, 10, 1001, 501}, CropRect{10, 10, 1000, 500}, 1},
      {"centre below every monitor", {0, 1100, 400, 400}, std::nullopt, 0, "windows_start_region_no_monitor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row, so that reported_once counts this row's reports alone.
    zuvor::testing::TelemetryRecorder telemetry;
    Desktop desktop;
    // Only the first row, known by its x of 1600, scales the right monitor to 1.25; the others run
    // at 1.0, where region units and physical pixels agree.
    desktop.monitors.list = {
        monitor(1, 0, 0, 1920, 1080, 1.0f, "LEFT"),
        monitor(2, 1920, 0, 2560, 1440, c.monitor == 2 && c.region.x == 1600 ? 1.25f : 1.0f, "RIGHT")};
    auto target = map_region_to_monitor(desktop.target, c.region.x, c.region.y, c.region.w, c.region.h);
    if (c.crop) {
      ASSERT_TRUE(target) << target.error();
      EXPECT_EQ(target->crop, *c.crop);
      EXPECT_EQ(target->monitor, c.monitor);
    } else {
      ASSERT_FALSE(target);
      EXPECT_TRUE(telemetry.reported_once(c.error_tag));
    }
  }
}

TEST(MapRegionToMonitor, ErrorTexts) {
  zuvor::testing::TelemetryRecorder telemetry;
  Desktop desktop;
  desktop.monitors.list = {monitor(1, 0, 0, 1920, 1080, 1.0f, "screen")};
  // The text can name the monitor's geometry because the monitor is found before the size is
  // judged.
  EXPECT_EQ(map_region_to_monitor(desktop.target, 10, 10, 1, 1).error(),
            "region 1x1 at (10,10) is under 2x2 physical pixels on its monitor (MonitorGeometry { phys_x: 0, phys_y: "
            "0, phys_w: 1920, phys_h: 1080, scale: 1.0 })");
  // The centre is at -500 + 50 = -450, left of the monitor, whose columns start at 0.
  EXPECT_EQ(map_region_to_monitor(desktop.target, -500, 10, 100, 100).error(),
            "no monitor contains the center of region 100x100 at (-500,10)");
}

// Works on its own copy, so one monitor can appear in several rows with different flags. An absent
// value stands for a flag that could not be read.
FakeMonitor flagged(FakeMonitor m, std::optional<bool> primary) {
  m.primary = primary;
  return m;
}

// Without a display id, or with one that no monitor has, a recording takes
// the primary monitor wherever it lies, else the first listed, and says
// nothing; a full-screen screenshot takes that same monitor.
TEST(ResolveCaptureTarget, FullscreenTakesThePrimaryElseTheFirstListed) {
  struct Case {
    const char* name;
    std::vector<FakeMonitor> list;
    display::MonitorHandle chosen;
    std::uint32_t width;
  };
  // The widths differ, so the width checked below also tells which monitor was taken.
  const FakeMonitor left = monitor(6, 0, 0, 1920, 1080, 1.0f, "LEFT");
  const FakeMonitor right = monitor(5, 1920, 0, 1280, 1024, 1.0f, "RIGHT");
  const Case cases[] = {
      {"primary right of the origin, listed second", {flagged(left, false), flagged(right, true)}, 5, 1280},
      {"primary at the origin, listed second", {flagged(right, false), flagged(left, true)}, 6, 1920},
      {"none primary: the first listed, off the origin", {flagged(right, false), flagged(left, false)}, 5, 1280},
      {"an unreadable flag is no primary", {flagged(left, std::nullopt), flagged(right, true)}, 5, 1280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zuvor::testing::TelemetryRecorder telemetry;
    Desktop desktop;
    desktop.monitors.list = c.list;
    for (std::optional<std::uint32_t> id : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{999}}) {
      auto target = resolve_capture_target(desktop.target, FullscreenScope{id});
      ASSERT_TRUE(target) << target.error();
      EXPECT_EQ(target->item.kind, platform::capture::ItemKind::monitor);
      EXPECT_EQ(target->item.handle, c.chosen);
      EXPECT_EQ(target->width, c.width);
      EXPECT_FALSE(target->crop);
    }
    // The screenshot is given the monitor list itself, not the target, so its choice is compared
    // here with the one above. Desktop is new for each row, so exactly one grab is on record.
    ASSERT_TRUE(capture::grab_display_image(desktop.monitors, std::nullopt));
    ASSERT_EQ(desktop.monitors.grabs.size(), 1u);
    EXPECT_EQ(desktop.monitors.grabs[0].monitor, c.chosen) << "the screenshot took another monitor";
    EXPECT_TRUE(telemetry.reports().empty());
  }
}

TEST(ResolveCaptureTarget, FullscreenByIdAndWithoutMonitors) {
  zuvor::testing::TelemetryRecorder telemetry;
  Desktop desktop;
  // The other monitor is the primary one, so getting handle 5 shows that a matching id wins over
  // the flag.
  desktop.monitors.list = {flagged(monitor(5, 1920, 0, 1280, 1024, 1.0f, "RIGHT"), false),
                           flagged(monitor(6, 0, 0, 1920, 1080, 1.0f, "LEFT"), true)};
  auto right = resolve_capture_target(desktop.target, FullscreenScope{5});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->item.handle, 5u);
  EXPECT_EQ(right->width, 1280u);
  EXPECT_EQ(right->height, 1024u);
  EXPECT_TRUE(telemetry.reports().empty());

  // An empty list and a listing that fails give different texts but count under the same failure
  // name, hence the 2 at the end.
  desktop.monitors.list.clear();
  auto none = resolve_capture_target(desktop.target, FullscreenScope{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "primary monitor: no monitor found");
  desktop.monitors.list_error = "RandR: gone";
  EXPECT_EQ(resolve_capture_target(desktop.target, FullscreenScope{}).error(),
            "primary monitor: list monitors: RandR: gone");
  EXPECT_EQ(telemetry.failure_count("windows_start_monitor_primary"), 2u);
}

// A window is recorded at its listed size: the frame bounds where the
// window manager tells them, else its own rectangle.
TEST(ResolveCaptureTarget, WindowSizeAndMissingWindow) {
  zuvor::testing::TelemetryRecorder telemetry;
  Desktop desktop;
  FakeWindow framed;
  framed.handle = 77;
  // A Rect holds four edges, not a size: the frame below gives 652 - 8 = 644 by 504 - (-5) = 509,
  // and its top may lie above the desktop's origin.
  framed.rect = display::Rect{10, 20, 650, 500};
  framed.frame = display::Rect{8, -5, 652, 504};
  // No frame is set here, so the size comes from the rectangle: 650 - 10 = 640 by 500 - 20 = 480.
  FakeWindow bare;
  bare.handle = 79;
  bare.rect = display::Rect{10, 20, 650, 500};
  desktop.windows.list = {framed, bare};
  auto window = resolve_capture_target(desktop.target, WindowScope{77});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->item.kind, platform::capture::ItemKind::window);
  EXPECT_EQ(window->item.handle, 77u);
  EXPECT_EQ(window->width, 644u);
  EXPECT_EQ(window->height, 509u);
  auto own = resolve_capture_target(desktop.target, WindowScope{79});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->width, 640u);
  EXPECT_EQ(own->height, 480u);
  auto missing = resolve_capture_target(desktop.target, WindowScope{78});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("window width (hwnd=78): ")) << missing.error();
  EXPECT_TRUE(telemetry.reported_once("windows_start_window_width"));
}

TEST(DecodeVideoScope, AcceptsAndRefuses) {
  EXPECT_EQ(decode_video_scope_text(R"({"kind":"fullscreen"})").value(), VideoScope{FullscreenScope{}});
  // A null id means the same as an absent one.
  EXPECT_EQ(decode_video_scope_text(R"({"kind":"fullscreen","display_id":null})").value(),
            VideoScope{FullscreenScope{}});
  // The largest unsigned 32-bit value is still a valid id; one more, 4294967296, is refused below.
  EXPECT_EQ(decode_video_scope_text(R"({"kind":"fullscreen","display_id":4294967295})").value(),
            VideoScope{FullscreenScope{4294967295u}});
  // Unknown keys such as label are ignored. The extra parentheses keep the commas inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(decode_video_scope_text(R"({"kind":"region","x":-5,"y":7,"w":100,"h":50,"label":"x"})").value(),
            (VideoScope{RegionScope{-5, 7, 100, 50}}));
  EXPECT_EQ(decode_video_scope_text(R"({"window_id":12,"kind":"window"})").value(), VideoScope{WindowScope{12}});
  // Refused are an unknown or absent kind, a fraction, a negative size, a missing field, a key
  // given twice, and numbers past their type: 2147483648 is one more than a signed 32-bit x can
  // hold.
  for (const char* bad :
       {R"({"kind":"display"})", R"({"x":1})", R"({"kind":"region","x":10.5,"y":0,"w":1,"h":1})",
        R"({"kind":"region","x":0,"y":0,"w":-1,"h":1})", R"({"kind":"region","x":0,"y":0,"w":1})",
        R"({"kind":"window"})", R"({"kind":"window","window_id":1,"window_id":2})",
        R"({"kind":"region","x":2147483648,"y":0,"w":1,"h":1})", R"({"kind":"fullscreen","display_id":4294967296})"}) {
    EXPECT_FALSE(decode_video_scope_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace zuvor::video
