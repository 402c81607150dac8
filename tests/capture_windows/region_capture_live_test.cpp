// Region captures in the program as it is assembled, over a window that
// paints a known pattern (a gradient with a checker), with and without a
// compositing manager (xcompmgr):
// - the overlay and the monitor picker show the desktop beneath their dim,
//   not a grey or black sheet;
// - a region screenshot through the overlay (dragged with xdotool, taken
//   while the overlay is still on screen) is the pattern's crop, pixel for
//   pixel;
// - a region recording holds the pattern in every frame (PSNR against the
//   crop, by ffmpeg): the overlay and its handles are gone before the first
//   frame, and the recorder controls moved out of the region.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/assembled_app.h"
#include "capture/webp_decode.h"
#include "platform/shell/live_app.h"
#include "platform/shell/x11_probe.h"
#include "support/json.h"
#include "support/test_env.h"
#include "test_window.h"

namespace zuvor::app {
namespace {

using testing::page_ipc;
using testing::shell_output;
using zuvor::testing::compositing_manager_runs;
using zuvor::testing::LiveApp;
using zuvor::testing::TestWindow;
using zuvor::testing::TestWindowSpec;

struct Rect {
  int x, y, w, h;
};

// The test window's client area on the screen.
Rect window_area(std::uint32_t id) {
  const std::string info = shell_output("xwininfo -id " + std::to_string(id));
  auto field = [&](const std::string& name) {
    const auto at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
  };
  return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

// What the pattern window shows at a screen point, as R, G, B.
void shown_at(const Rect& window, int x, int y, std::uint8_t out[3]) {
  zuvor::testing::pattern_rgb(std::uint32_t(x - window.x), std::uint32_t(y - window.y), out);
}

// The screen's pixels in `r` as RGB bytes, grabbed by ImageMagick.
std::vector<std::uint8_t> grab_rgb(const Rect& r) {
  const std::string out = zuvor::testing::command_output("import -window root -crop " + std::to_string(r.w) + "x" +
                                                         std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                                                         std::to_string(r.y) + " +repage -depth 8 rgb:- 2>/dev/null");
  return {out.begin(), out.end()};
}

// The mean absolute difference per channel between the screen's pixels in
// `r` and the pattern there with each channel scaled by `factor`.
double difference_from_pattern(const std::vector<std::uint8_t>& rgb, const Rect& window, const Rect& r, double factor) {
  if (rgb.size() != std::size_t(r.w) * r.h * 3) return 255;
  double sum = 0;
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      std::uint8_t want[3];
      shown_at(window, r.x + x, r.y + y, want);
      for (int c = 0; c < 3; ++c) sum += std::abs(rgb[(std::size_t(y) * r.w + x) * 3 + c] - want[c] * factor);
    }
  }
  return sum / (double(r.w) * r.h * 3);
}

// Waits (at most 10 s) until the compositing manager has come or gone.
bool compositing_becomes(bool running) {
  for (int i = 0; i < 1000; ++i) {
    if (compositing_manager_runs() == running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A compositing manager (xcompmgr) while it lives.
class Compositor {
 public:
  explicit Compositor(bool wanted) {
    if (!wanted) return;
    pid_ = shell_output("xcompmgr >/dev/null 2>&1 & echo $!");
    EXPECT_TRUE(compositing_becomes(true)) << "xcompmgr did not start compositing";
  }
  ~Compositor() {
    if (pid_.empty()) return;
    zuvor::testing::command_output("kill " + pid_ + " 2>/dev/null");
    EXPECT_TRUE(compositing_becomes(false)) << "xcompmgr did not stop";
  }

 private:
  std::string pid_;
};

// Decodes base64 as the pages hand image bytes to the test.
capture::WebpBytes from_base64(const std::string& text) {
  gsize size = 0;
  guchar* raw = g_base64_decode(text.c_str(), &size);
  capture::WebpBytes bytes(raw, raw + size);
  g_free(raw);
  return bytes;
}

// The drag a user makes over the overlay, from one corner to the other.
void drag(const Rect& r) {
  const std::string from = std::to_string(r.x) + " " + std::to_string(r.y);
  const std::string mid = std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2);
  const std::string to = std::to_string(r.x + r.w) + " " + std::to_string(r.y + r.h);
  ASSERT_EQ(shell_output("xdotool mousemove " + from + " sleep 0.2 mousedown 1 sleep 0.1 mousemove " + mid +
                         " sleep 0.1 mousemove " + to + " sleep 0.2 mouseup 1"),
            "");
}

bool overlay_on_screen() {
  return !shell_output("xdotool search --onlyvisible --name 'Zuvor region selector' 2>/dev/null").empty();
}

// Main page: remembers the region the overlay reports; with `shoot`, takes
// the screenshot of it as the capture flow does, at once.
// A region selection begun from the main page, as its capture entry begins
// one, with the first display's overlay showing its selector.
::testing::AssertionResult selection_begun(LiveApp& l, bool confirm_before_select) {
  const std::string args = std::string("{confirmBeforeSelect: ") + (confirm_before_select ? "true" : "false") + "}";
  auto begun = l.eval("main", page_ipc("begin_region_selection", args));
  if (!begun || *begun != Json(nullptr))
    return ::testing::AssertionFailure() << "begin_region_selection: " << (begun ? begun->dump() : begun.error());
  if (!l.wait_loaded("region-overlay-0", "!!document.querySelector('[data-zuvor-page=region-selector]')"))
    return ::testing::AssertionFailure() << "the overlay's selector never showed";
  // Its page can be ready before its window is mapped (under load, a
  // compositing manager the later): a press before that goes to the window
  // below, and the overlay would take the drag from wherever the pointer
  // first came to it.
  if (!zuvor::testing::eventually(overlay_on_screen))
    return ::testing::AssertionFailure() << "the overlay's window never showed";
  // And where it covers the display: a press while it still stood elsewhere
  // would reach its page at another point.
  const std::string command =
      "xdotool search --onlyvisible --name 'Zuvor region selector' getwindowgeometry --shell 2>/dev/null | "
      "grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr '\\n' ' '";
  const std::string root = shell_output("xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w\" \"h}'");
  int root_w = 0, root_h = 0;
  std::sscanf(root.c_str(), "%d %d", &root_w, &root_h);
  const std::string covering = "X=0 Y=0 WIDTH=" + std::to_string(root_w) + " HEIGHT=" + std::to_string(root_h) + " ";
  std::string seen;
  if (!zuvor::testing::eventually([&] { return (seen = shell_output(command)) == covering; }))
    return ::testing::AssertionFailure() << "the overlay's window stood at " << seen << "not " << covering;
  return ::testing::AssertionSuccess();
}

// What `look` reads off the screen (a difference from the pattern), looked
// at once each frame of `label`'s page until it is under 3: a compositing
// manager on a machine loaded past its cores can take seconds to paint a
// window. The last reading when it never gets there.
double difference_once_painted(LiveApp& l, const std::string& label, const std::function<double()>& look) {
  constexpr auto kPaintedWithin = std::chrono::seconds(20);
  const auto deadline = std::chrono::steady_clock::now() + kPaintedWithin;
  double difference = look();
  while (difference > 3 && std::chrono::steady_clock::now() < deadline) {
    if (!l.wait_until(label, "await new Promise(requestAnimationFrame); return true;")) break;
    difference = look();
  }
  return difference;
}

std::string listen_for_region(bool shoot) {
  return std::string(
             "window.__selected = null; window.__shot = null; "
             "window.__zuvorNative.subscribe(async (event, payload) => { "
             "if (event !== 'region:selected') return; window.__selected = payload; ") +
         (shoot ? "const r = await fetch('/ipc/capture_region', {method: 'POST', headers: {'content-type': "
                  "'application/json'}, body: JSON.stringify(payload)}); "
                  "if (r.status !== 200) { window.__shot = {error: await r.text()}; return; } "
                  "const bytes = new Uint8Array(await r.arrayBuffer()); let s = ''; "
                  "for (const b of bytes) s += String.fromCharCode(b); window.__shot = {webp: btoa(s)}; "
                : "") +
         "}); return true;";
}

struct RegionCaptureLive : testing::AssembledAppTest {
  // Pattern window: 1000x700, well inside the 1920x1080 screen.
  std::optional<TestWindow> pattern =
      TestWindow::start(TestWindowSpec{"Zuvor pattern", "pattern", "Pattern", 150, 100, 1000, 700, true});
};

TEST_F(RegionCaptureLive, TheOverlayShowsTheDesktopAndTheShotIsThePatternsCropExactly) {
  ASSERT_TRUE(pattern);
  const Rect window = window_area(pattern->id());
  ASSERT_EQ(window.w, 1000);
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_TRUE(l.eval("main", listen_for_region(true)));
    for (const bool composited : {false, true}) {
      SCOPED_TRACE(composited ? "with a compositing manager" : "without a compositing manager");
      Compositor compositor(composited);
      ASSERT_EQ(l.eval("main", "window.__selected = null; window.__shot = null; return true;").value(), Json(true));
      ASSERT_TRUE(selection_begun(l, true));

      // The overlay over the pattern: the pattern under a 16 % black dim.
      const Rect probe{window.x + 100, window.y + 100, 400, 300};
      const double dimmed = difference_once_painted(
          l, "region-overlay-0", [&] { return difference_from_pattern(grab_rgb(probe), window, probe, 0.84); });
      EXPECT_LT(dimmed, 3.0) << "the overlay does not show the desktop beneath its dim";

      // 800x500 from (300, 250), over the pattern.
      const Rect drawn{300, 250, 800, 500};
      drag(drawn);
      ASSERT_TRUE(
          l.wait_until("region-overlay-0", "return !!document.querySelector('[data-zuvor-part=\"confirm-bar\"]');"));
      // The overlay, its outline and its handles are on screen when the
      // image is taken.
      EXPECT_TRUE(overlay_on_screen());
      ASSERT_TRUE(l.eval("region-overlay-0",
                         "document.querySelector('[data-zuvor-part=\"confirm-bar\"] button').click(); return true;"));
      ASSERT_TRUE(l.wait_until("main", "return window.__shot !== null;"));
      const Json shot = l.eval("main", "return window.__shot;").value();
      ASSERT_TRUE(shot.contains("webp")) << shot;
      const Json selected = l.eval("main", "return window.__selected;").value();
      EXPECT_EQ(selected["x"], drawn.x) << selected;
      EXPECT_EQ(selected["y"], drawn.y) << selected;
      EXPECT_EQ(selected["w"], drawn.w) << selected;
      EXPECT_EQ(selected["h"], drawn.h) << selected;

      const auto image = capture::testing::decode(from_base64(shot["webp"].get<std::string>()));
      ASSERT_EQ(image.width, drawn.w);
      ASSERT_EQ(image.height, drawn.h);
      std::size_t differing = 0;
      for (int y = 0; y < drawn.h; ++y) {
        for (int x = 0; x < drawn.w; ++x) {
          std::uint8_t want[3];
          shown_at(window, drawn.x + x, drawn.y + y, want);
          const std::uint8_t* got = &image.rgba[(std::size_t(y) * drawn.w + x) * 4];
          if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255) ++differing;
        }
      }
      EXPECT_EQ(differing, 0u) << "pixels of the shot that are not the pattern's";
      ASSERT_EQ(l.eval("main", page_ipc("close_region_selection", "{}")).value(), Json(nullptr));
      ASSERT_EQ(shell_output("for i in $(seq 100); do xdotool search --onlyvisible --name 'Zuvor region selector' "
                             ">/dev/null || break; sleep 0.1; done"),
                "");
    }
    l.app().request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

// Moves the pattern window's frame to (x, y) and waits (at most 10 s) until
// the server shows it elsewhere; its client area then.
Rect move_window(std::uint32_t id, int x, int y) {
  const Rect before = window_area(id);
  shell_output("xdotool windowmove " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y));
  Rect area = window_area(id);
  for (int i = 0; i < 1000 && area.x == before.x && area.y == before.y; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    area = window_area(id);
  }
  return area;
}

// The overlay is built, its page loaded, before the first selection, and
// the same window serves every selection: shown over the screen as it is at
// that selection (not the still of the one before), its screenshot that
// screen's pixels, and hidden, not gone, when the selection closes.
TEST_F(RegionCaptureLive, TheKeptOverlayServesEachSelectionOverTheScreenAsItIsThen) {
  ASSERT_TRUE(pattern);
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_TRUE(l.eval("main", listen_for_region(true)));
    auto overlay_id = [&l]() -> std::optional<std::uint64_t> {
      return l.on_main([&l]() -> std::optional<std::uint64_t> {
        shell::Window* w = l.app().window("region-overlay-0");
        if (w == nullptr) return std::nullopt;
        return w->x11_window_id();
      });
    };
    auto overlay_visible = [&l] {
      return l.on_main([&l] {
        shell::Window* w = l.app().window("region-overlay-0");
        return w != nullptr && w->is_visible();
      });
    };
    ASSERT_TRUE(l.wait_loaded("region-overlay-0")) << "no overlay before the first selection";
    const auto kept = overlay_id();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(overlay_visible());
    EXPECT_FALSE(overlay_on_screen());
    EXPECT_EQ(l.eval("region-overlay-0", "return document.querySelector('[data-zuvor-page]') === null;").value(),
              Json(true))
        << "the kept overlay shows a selection nobody began";

    // The second selection after the pattern has moved: an overlay over the
    // first selection's still would show it where it was.
    const Rect first = window_area(pattern->id());
    for (const bool moved : {false, true}) {
      SCOPED_TRACE(moved ? "after the pattern moved" : "first selection");
      const Rect window = moved ? move_window(pattern->id(), first.x + 240, first.y + 160) : first;
      if (moved)
        ASSERT_GE(std::abs(window.x - first.x) + std::abs(window.y - first.y), 200) << "the pattern did not move";
      ASSERT_EQ(l.eval("main", "window.__selected = null; window.__shot = null; return true;").value(), Json(true));
      ASSERT_TRUE(selection_begun(l, true));
      EXPECT_EQ(overlay_id(), kept) << "a new overlay window instead of the kept one";
      EXPECT_TRUE(overlay_visible());

      const Rect probe{window.x + 100, window.y + 100, 400, 300};
      const double dimmed = difference_once_painted(
          l, "region-overlay-0", [&] { return difference_from_pattern(grab_rgb(probe), window, probe, 0.84); });
      EXPECT_LT(dimmed, 3.0) << "the overlay does not show the screen as it is now beneath its dim";

      const Rect drawn{450, 330, 600, 400};
      drag(drawn);
      ASSERT_TRUE(
          l.wait_until("region-overlay-0", "return !!document.querySelector('[data-zuvor-part=\"confirm-bar\"]');"));
      ASSERT_TRUE(l.eval("region-overlay-0",
                         "document.querySelector('[data-zuvor-part=\"confirm-bar\"] button').click(); return true;"));
      ASSERT_TRUE(l.wait_until("main", "return window.__shot !== null;"));
      const Json shot = l.eval("main", "return window.__shot;").value();
      ASSERT_TRUE(shot.contains("webp")) << shot;
      const auto image = capture::testing::decode(from_base64(shot["webp"].get<std::string>()));
      ASSERT_EQ(image.width, drawn.w);
      ASSERT_EQ(image.height, drawn.h);
      std::size_t differing = 0;
      for (int y = 0; y < drawn.h; ++y) {
        for (int x = 0; x < drawn.w; ++x) {
          std::uint8_t want[3];
          shown_at(window, drawn.x + x, drawn.y + y, want);
          const std::uint8_t* got = &image.rgba[(std::size_t(y) * drawn.w + x) * 4];
          if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++differing;
        }
      }
      EXPECT_EQ(differing, 0u) << "pixels of the shot that are not the pattern's where it is now";

      ASSERT_EQ(l.eval("main", page_ipc("close_region_selection", "{}")).value(), Json(nullptr));
      ASSERT_EQ(shell_output("for i in $(seq 100); do xdotool search --onlyvisible --name 'Zuvor region selector' "
                             ">/dev/null || break; sleep 0.1; done"),
                "");
      EXPECT_EQ(overlay_id(), kept) << "the kept overlay went with the selection";
      EXPECT_FALSE(overlay_visible());
      ASSERT_TRUE(l.wait_until("region-overlay-0", "return document.querySelector('[data-zuvor-page]') === null;"))
          << "the hidden overlay keeps the selection's view";
    }
    l.app().request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

// The crop of the pattern as a PPM file, for ffmpeg.
void write_crop(const std::string& path, const Rect& window, const Rect& r) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << r.w << " " << r.h << "\n255\n";
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      std::uint8_t rgb[3];
      shown_at(window, r.x + x, r.y + y, rgb);
      out.write(reinterpret_cast<const char*>(rgb), 3);
    }
  }
}

// The PSNR of each frame of the recording against the crop.
std::vector<double> frame_psnr(const std::string& recording, const std::string& crop, const std::string& stats) {
  shell_output("ffmpeg -v error -nostdin -i '" + recording + "' -loop 1 -i '" + crop +
               "' -lavfi '[0:v][1:v]psnr=shortest=1:stats_file=" + stats + "' -f null -");
  std::vector<double> out;
  std::ifstream in(stats);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    out.push_back(value == "inf" ? 99.0 : std::atof(value.c_str()));
  }
  return out;
}

// The monitor picker dims each display; without a compositor the X server
// shows no window's alpha, and a picker that paints no still beneath its
// page is a black sheet.
TEST_F(RegionCaptureLive, TheMonitorPickerShowsTheDesktopBeneathItsDim) {
  ASSERT_TRUE(pattern);
  const Rect window = window_area(pattern->id());
  auto app = build();
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.wait_loaded("main"));
    for (const bool composited : {false, true}) {
      SCOPED_TRACE(composited ? "with a compositing manager" : "without a compositing manager");
      Compositor compositor(composited);
      ASSERT_EQ(l.eval("main", page_ipc("begin_monitor_selection", "{purpose: 'shot'}")).value(), Json(nullptr));
      ASSERT_TRUE(l.wait_loaded("monitor-overlay-0", "!!document.querySelector('[data-zuvor-page=monitor-picker]')"));
      // The pattern under the page's dim: 60 % black, or 45 % while the
      // pointer is over it. Clear of the label in the middle.
      const Rect probe{window.x + 100, window.y + 100, 400, 300};
      const double dimmed = difference_once_painted(l, "monitor-overlay-0", [&] {
        const auto rgb = grab_rgb(probe);
        return std::min(difference_from_pattern(rgb, window, probe, 0.40),
                        difference_from_pattern(rgb, window, probe, 0.55));
      });
      EXPECT_LT(dimmed, 3.0) << "the picker does not show the desktop beneath its dim";
      ASSERT_EQ(l.eval("main", page_ipc("close_monitor_selection", "{}")).value(), Json(nullptr));
      ASSERT_EQ(shell_output("for i in $(seq 100); do xdotool search --onlyvisible --name 'Zuvor monitor picker' "
                             ">/dev/null || break; sleep 0.1; done"),
                "");
    }
    l.app().request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST_F(RegionCaptureLive, ARegionRecordingHoldsThePatternFromItsFirstFrame) {
  ASSERT_TRUE(pattern);
  const Rect window = window_area(pattern->id());
  const std::string crop = (home.path() / "crop.ppm").string();
  auto app = build();
  testing::StopsTheRecording stops;
  LiveApp live(*app);
  auto code = live.run([&](LiveApp& l) {
    ASSERT_TRUE(l.wait_loaded("main"));
    ASSERT_TRUE(l.eval("main", listen_for_region(false)));
    for (const bool composited : {false, true}) {
      SCOPED_TRACE(composited ? "with a compositing manager" : "without a compositing manager");
      Compositor compositor(composited);
      ASSERT_EQ(l.eval("main", "window.__selected = null; return true;").value(), Json(true));
      ASSERT_TRUE(selection_begun(l, false));
      const Rect drawn{300, 250, 800, 500};
      drag(drawn);
      ASSERT_TRUE(l.wait_until("main", "return window.__selected !== null;"));
      // The armed marker: outline and handles around the region.
      ASSERT_TRUE(l.wait_until("region-overlay-0", "return !!document.querySelector('[data-zuvor-handle]');"));
      write_crop(crop, window, drawn);

      // The bar at its default place, over the region's lower part.
      ASSERT_EQ(l.eval("main", page_ipc("show_recorder_controls", "{hideMain: true, mode: 'video'}")).value(),
                Json(nullptr));
      ASSERT_EQ(
          shell_output("timeout 60 xdotool search --sync --onlyvisible --name 'Zuvor Recorder' >/dev/null; echo $?"),
          "0");
      auto started = l.eval("main", page_ipc("start_video_recording",
                                             "{scope: {kind: 'region', x: 300, y: 250, w: 800, h: 500}, "
                                             "withAudio: false}"));
      ASSERT_TRUE(started);
      ASSERT_EQ(*started, Json(nullptr)) << *started;
      // Off the screen by the time the start answered.
      EXPECT_FALSE(overlay_on_screen());
      const std::string bar = shell_output(
          "xdotool search --onlyvisible --name 'Zuvor Recorder' getwindowgeometry --shell | grep -E '^(X|Y)='");
      int bar_x = -1, bar_y = -1;
      std::sscanf(bar.c_str(), "X=%d\nY=%d", &bar_x, &bar_y);
      EXPECT_GE(bar_y, drawn.y + drawn.h) << "the recorder controls are over the region: " << bar;

      ASSERT_TRUE(l.eval("main", "await new Promise((r) => setTimeout(r, 1500)); return true;"));
      const Json stopped = l.eval("main", page_ipc("stop_video_recording", "{}")).value();
      ASSERT_TRUE(stopped.contains("path")) << stopped;
      ASSERT_EQ(l.eval("main", page_ipc("hide_recorder_controls", "{restoreMain: false}")).value(), Json(nullptr));

      const std::string recording = stopped["path"].get<std::string>();
      const auto psnr = frame_psnr(recording, crop, (home.path() / "psnr.log").string());
      // A still picture: the frames the screen's changes and the frame
      // repeats (four a second) give.
      ASSERT_GE(psnr.size(), 4u) << recording;
      const double worst = *std::min_element(psnr.begin(), psnr.end());
      EXPECT_GT(worst, 35.0) << "frame PSNR against the pattern's crop; first " << psnr.front();
      std::cout << "[ PSNR     ] " << psnr.size() << " frames, worst " << worst << " dB, first " << psnr.front()
                << " dB\n";
    }
    l.app().request_exit(0);
  });
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::app
