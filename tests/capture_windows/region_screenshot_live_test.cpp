// A region screenshot in the application as the program assembles it, on
// the split screen of tests/capture_windows/split_screen.sh: a drag over the
// real overlay of the right monitor (xdotool, as a user draws) selects the
// region, and the screenshot of it holds exactly what the X server shows in
// that rectangle (an `import` grab of the same area).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "capture/webp_decode.h"
#include "platform/shell/live_app.h"
#include "support/json.h"
#include "support/test_env.h"

namespace zuvor::app {
namespace {

using testing::page_ipc;
using testing::shell_output;
using zuvor::testing::LiveApp;

struct Rect {
  int x, y, w, h;
};

// The screen's pixels in `rect` as RGB bytes, grabbed by ImageMagick.
std::vector<std::uint8_t> grab_rgb(const Rect& r) {
  const std::string out = zuvor::testing::command_output("import -window root -crop " + std::to_string(r.w) + "x" +
                                                         std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                                                         std::to_string(r.y) + " +repage -depth 8 rgb:- 2>/dev/null");
  return {out.begin(), out.end()};
}

// The mean absolute difference per channel between an RGBA image and RGB
// bytes of the same size; 255 when the sizes differ.
double mean_difference(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& rgb) {
  if (rgba.size() / 4 != rgb.size() / 3 || rgb.empty()) return 255;
  double sum = 0;
  const std::size_t pixels = rgb.size() / 3;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) sum += std::abs(int(rgba[i * 4 + c]) - int(rgb[i * 3 + c]));
  }
  return sum / double(pixels * 3);
}

struct RegionScreenshotLive : testing::AssembledAppTest {};

TEST_F(RegionScreenshotLive, ADragOverTheOverlayGivesAScreenshotOfExactlyThatRectangle) {
  ASSERT_EQ(shell_output("xrandr --listmonitors | head -1"), "Monitors: 2") << "run under split_screen.sh";
  // A still picture full of detail on the right monitor, so a shifted or
  // scaled capture cannot pass for the right one.
  const std::string picture = (home.path() / "detail.png").string();
  ASSERT_EQ(shell_output("convert -size 500x400 plasma:fractal -blur 0x1 '" + picture + "'"), "");
  const std::string viewer = shell_output("display -geometry +1300+250 '" + picture + "' >/dev/null 2>&1 & echo $!");
  struct Killer {
    std::string pid;
    ~Killer() { zuvor::testing::command_output("kill " + pid + " 2>/dev/null"); }
  } kill_viewer{viewer};
  // xdotool dies on BadWindow when a window it walks goes away meanwhile
  // (the viewer makes and drops windows as it starts): asked again then.
  ASSERT_NE(
      shell_output("for attempt in 1 2 3 4 5 6 7 8 9 10; do w=$(timeout 60 xdotool search --sync --onlyvisible --name "
                   "'detail.png' 2>/dev/null | head -1); [ -n \"$w\" ] && break; done; echo \"$w\""),
      "");

  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_TRUE(l.eval("main",
                       "window.__selected = null; window.__zuvorNative.subscribe((event, payload) => { "
                       "if (event === 'region:selected') window.__selected = payload; }); return true;"));
    ASSERT_EQ(l.eval("main", page_ipc("begin_region_selection", "{confirmBeforeSelect: false}")).value(),
              Json(nullptr));
    ASSERT_TRUE(l.wait_loaded("region-overlay-1"));
    ASSERT_TRUE(l.wait_until("region-overlay-1", "return document.readyState === 'complete';"));

    // 300x200 from (1380, 300): inside the picture, on the right monitor,
    // whose overlay starts at x 1280.
    const Rect drawn{1380, 300, 300, 200};
    ASSERT_EQ(shell_output("xdotool mousemove 1380 300 sleep 0.2 mousedown 1 sleep 0.1 mousemove 1450 350 sleep 0.1 "
                           "mousemove 1600 450 sleep 0.1 mousemove 1680 500 sleep 0.2 mouseup 1"),
              "");
    ASSERT_TRUE(l.wait_until("main", "return window.__selected !== null;"));
    const Json selected = l.eval("main", "return window.__selected;").value();
    EXPECT_EQ(selected["x"], drawn.x) << selected;
    EXPECT_EQ(selected["y"], drawn.y) << selected;
    EXPECT_EQ(selected["w"], drawn.w) << selected;
    EXPECT_EQ(selected["h"], drawn.h) << selected;

    // The overlays go before the comparison grab; the screenshot leaves
    // them out by itself.
    ASSERT_EQ(l.eval("main", page_ipc("close_region_selection", "{}")).value(), Json(nullptr));
    ASSERT_EQ(shell_output("for i in $(seq 100); do xdotool search --onlyvisible --name 'Zuvor region selector' "
                           ">/dev/null || break; sleep 0.1; done"),
              "");
    auto encoded = l.eval("main",
                          "const r = await fetch('/ipc/capture_region', {method: 'POST', headers: {'content-type': "
                          "'application/json'}, body: JSON.stringify(window.__selected)}); "
                          "if (r.status !== 200) return {error: await r.text()}; "
                          "const bytes = new Uint8Array(await r.arrayBuffer()); let s = ''; "
                          "for (const b of bytes) s += String.fromCharCode(b); return {webp: btoa(s)};");
    ASSERT_TRUE(encoded) << encoded.error();
    ASSERT_TRUE(encoded->contains("webp")) << *encoded;
    gsize raw_size = 0;
    guchar* raw = g_base64_decode((*encoded)["webp"].get<std::string>().c_str(), &raw_size);
    const capture::WebpBytes webp(raw, raw + raw_size);
    g_free(raw);
    const auto image = capture::testing::decode(webp);
    ASSERT_EQ(image.width, drawn.w);
    ASSERT_EQ(image.height, drawn.h);

    // The encoding is lossy: the right rectangle differs by a few levels,
    // the same rectangle 12 pixels off by far more.
    const double exact = mean_difference(image.rgba, grab_rgb(drawn));
    const double shifted = mean_difference(image.rgba, grab_rgb({drawn.x + 12, drawn.y + 12, drawn.w, drawn.h}));
    EXPECT_LT(exact, 6.0) << "shifted " << shifted;
    EXPECT_GT(shifted, exact * 3);
    l.app().request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::app
