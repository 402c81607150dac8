// The capture windows in the application as the program assembles it, on a
// screen split into two monitors (the left 1280x1080, the right 640x1080;
// tests/capture_windows/split_screen.sh sets them up): a region selection
// lays one overlay over each monitor, the first focused, and a screenshot
// paints the overlays out; the launcher centres on the monitor under the
// pointer; a launcher row reaches the main page's capture hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "context/web_assets.h"
#include "platform/display/capture_exclusion.h"
#include "platform/display/x11_display.h"
#include "platform/shell/live_app.h"
#include "support/json.h"
#include "support/test_env.h"

namespace zuvor::app {
namespace {

using testing::page_ipc;
using testing::shell_output;
using zuvor::testing::LiveApp;

struct OnScreen {
  std::string id;
  std::string geometry;  // "WxH+X+Y", X and Y absolute
};

// The mapped top-level windows titled `title`, as the X server has them.
std::vector<OnScreen> on_screen(const std::string& title) {
  std::vector<OnScreen> out;
  const std::string tree = shell_output("xwininfo -root -tree");
  const std::regex line("(0x[0-9a-f]+) \"" + title +
                        "\": \\([^)]*\\)\\s+(\\d+x\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), line); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1];
    if (shell_output("xwininfo -id " + id).find("Map State: IsViewable") == std::string::npos) continue;
    out.push_back({id, std::string((*it)[2]) + "+" + std::string((*it)[3]) + "+" + std::string((*it)[4])});
  }
  std::ranges::sort(out, {}, &OnScreen::geometry);
  return out;
}

// Waits for the windows titled `title` to stand where `expected` says; the
// window manager places them a moment after the request. Each look is a
// round trip of new processes; this bounds about 10 s.
std::vector<std::string> geometries_when(const std::string& title, const std::vector<std::string>& expected) {
  constexpr int kLooks = 200;
  std::vector<std::string> got;
  for (int i = 0; i < kLooks; ++i) {
    got.clear();
    for (const OnScreen& w : on_screen(title)) got.push_back(w.geometry);
    if (got == expected) break;
  }
  return got;
}

std::size_t magenta_pixels(const std::uint8_t* rgba, std::size_t count, std::size_t stride_bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = rgba + i * stride_bytes;
    if (p[0] > 200 && p[1] < 60 && p[2] > 200) ++n;
  }
  return n;
}

struct CaptureWindowsLive : testing::AssembledAppTest {};

TEST_F(CaptureWindowsLive, RegionOverlaysCoverEachMonitorAndStayOutOfScreenshots) {
  ASSERT_EQ(shell_output("xrandr --listmonitors | head -1"), "Monitors: 2") << "run under split_screen.sh";
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_EQ(l.eval("main", page_ipc("begin_region_selection", "{confirmBeforeSelect: false}")).value(),
              Json(nullptr));
    EXPECT_EQ(geometries_when("Zuvor region selector", {"1280x1080+0+0", "640x1080+1280+0"}),
              (std::vector<std::string>{"1280x1080+0+0", "640x1080+1280+0"}))
        << shell_output("xwininfo -root -tree | grep -i zuvor") << l.on_main([&] {
             std::string labels;
             for (shell::Window* w : l.app().windows()) labels += w->label() + " ";
             return labels;
           });
    ASSERT_TRUE(l.wait_loaded("region-overlay-1"));
    EXPECT_EQ(l.eval("region-overlay-1", "return location.search;").value(),
              "?overlay=region&monitorX=1280&monitorY=0&monitorW=640&monitorH=1080&scale=1&confirm=0");

    // The first overlay has the focus.
    const auto overlays = on_screen("Zuvor region selector");
    ASSERT_EQ(overlays.size(), 2u);
    std::string active;
    for (int i = 0; i < 200 && active != overlays[0].id; ++i) {
      active = shell_output("printf '0x%x' $(xdotool getactivewindow)");
    }
    EXPECT_EQ(active, overlays[0].id);

    // Painted in a colour nothing else shows, they never appear in a
    // screenshot.
    for (const char* label : {"region-overlay-0", "region-overlay-1"}) {
      ASSERT_TRUE(l.wait_loaded(label));
      // On the document element, where the page's own rendering leaves it.
      ASSERT_TRUE(l.eval(label,
                         "const d = document.createElement('div'); d.style.cssText = 'position: fixed; inset: 0; "
                         "z-index: 2147483647; background: rgb(255, 0, 255)'; document.documentElement.append(d); "
                         "return true;"));
    }
    auto display = platform::display::X11Display::open();
    ASSERT_TRUE(display) << display.error();
    // Both overlays are on the capture layer's exclusion list, under the
    // ids the X server shows them with.
    std::vector<std::string> excluded;
    for (auto id : platform::display::windows_excluded_from_capture()) {
      char text[32];
      std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
      excluded.emplace_back(text);
    }
    std::vector<std::string> shown{overlays[0].id, overlays[1].id};
    std::ranges::sort(excluded);
    std::ranges::sort(shown);
    EXPECT_EQ(excluded, shown);
    auto monitors = (*display)->monitors();
    ASSERT_TRUE(monitors && monitors->size() == 2);
    for (auto handle : *monitors) {
      auto shot = (*display)->capture_monitor(handle);
      ASSERT_TRUE(shot) << shot.error();
      EXPECT_EQ(magenta_pixels(shot->rgba.data(), std::size_t{shot->width} * shot->height, 4), 0u);
    }

    ASSERT_EQ(l.eval("main", page_ipc("close_region_selection", "{}")).value(), Json(nullptr));
    EXPECT_EQ(geometries_when("Zuvor region selector", {}), std::vector<std::string>{});
    l.app().request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(CaptureWindowsLive, LauncherCentresUnderThePointerAndItsRowsReachTheMainPage) {
  ASSERT_EQ(shell_output("xrandr --listmonitors | head -1"), "Monitors: 2") << "run under split_screen.sh";
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_EQ(shell_output("xdotool mousemove 1500 500"), "");
    ASSERT_EQ(l.eval("main", page_ipc("show_capture_launcher", "{}")).value(), Json(nullptr));
    // The right monitor is 640 wide: (1280 + (640 - 430) / 2, (1080 - 650) / 2).
    EXPECT_EQ(geometries_when("New Zuvo", {"430x650+1385+215"}), std::vector<std::string>{"430x650+1385+215"});
    ASSERT_EQ(shell_output("xdotool mousemove 100 100"), "");
    ASSERT_EQ(l.eval("main", page_ipc("show_capture_launcher", "{}")).value(), Json(nullptr));
    EXPECT_EQ(geometries_when("New Zuvo", {"430x650+425+215"}), std::vector<std::string>{"430x650+425+215"});

    // The page puts its own entry in place once it has mounted, which on a
    // loaded machine can be well after it has loaded: replaced before
    // that, the stand-in would be put back by the page's.
    ASSERT_TRUE(l.wait_until("main", "return typeof window.__zuvorHotkeyCapture === 'function';"));
    ASSERT_TRUE(l.eval("main",
                       "window.__got = []; window.__zuvorHotkeyCapture = (id) => window.__got.push(id); "
                       "return true;"));
    ASSERT_EQ(l.eval("main", page_ipc("trigger_capture_from_launcher", "{leafId: 'image.capture.region'}")).value(),
              Json(nullptr));
    ASSERT_TRUE(l.wait_until("main", "return window.__got.length > 0;"));
    EXPECT_EQ(l.eval("main", "return window.__got;").value(), Json::array({"image.capture.region"}));
    EXPECT_EQ(geometries_when("New Zuvo", {}), std::vector<std::string>{});  // hidden

    // The launcher's own id opens it again instead of reaching the page.
    ASSERT_EQ(l.eval("main", page_ipc("trigger_capture_from_launcher", "{leafId: 'zuvo.new_menu'}")).value(),
              Json(nullptr));
    EXPECT_EQ(geometries_when("New Zuvo", {"430x650+425+215"}), std::vector<std::string>{"430x650+425+215"});
    EXPECT_EQ(l.eval("main", "return window.__got;").value(), Json::array({"image.capture.region"}));

    // A picker with a request id that would change its page is refused.
    EXPECT_EQ(
        l.eval("main", page_ipc("show_window_picker", "{requestId: 'a&purpose=meeting'}")).value(),
        (Json{{"error", "show window picker: invalid request id: only letters, digits, '_' and '-' are allowed"}}));
    ASSERT_EQ(l.eval("main", page_ipc("show_window_picker", "{requestId: 'r1', purpose: 'meeting'}")).value(),
              Json(nullptr));
    ASSERT_TRUE(l.wait_loaded("window-picker-r1"));
    EXPECT_EQ(l.eval("window-picker-r1", "return location.search;").value(),
              "?overlay=window-picker&requestId=r1&purpose=meeting");
    l.app().request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(CaptureWindowsLive, DefaultsRoundTripThroughTheCommands) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.wait_loaded("main"));
    auto first = l.eval("main", page_ipc("get_zuvo_defaults", "{}"));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["main.window"]["visible_on_start"], true);
    ASSERT_EQ(
        l.eval("main", page_ipc("set_zuvo_defaults", "{defaults: {'main.window': {visible_on_start: false}}}")).value(),
        Json(nullptr));
    EXPECT_EQ(l.eval("main", page_ipc("get_zuvo_defaults", "{}")).value()["main.window"]["visible_on_start"], false);
    EXPECT_EQ(l.eval("main", page_ipc("set_zuvo_defaults", "{defaults: null}")).value(),
              (Json{{"error",
                     "invalid args `defaults` for command `set_zuvo_defaults`: invalid type: null, expected struct "
                     "ZuvoDefaults"}}));
    l.app().request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::app
