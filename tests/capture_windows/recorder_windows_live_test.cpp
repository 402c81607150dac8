// The recorder controls, the camera bubble and the post-capture panel in the
// application as the program assembles it, on the session's display: the
// bar at its place above the work area's bottom and left out of a
// full-screen recording and screenshot (what lies below it shows there),
// with and without a compositing manager (ZUVOR_TEST_COMPOSITOR=1 runs one),
// the main window stepping aside and coming back,
// the bubble's page getting a camera (WebKit's mock devices stand in for
// one), staying in captures, and letting go of the camera when hidden, and the panel at the bottom right
// handing "open" to a main window that comes forward.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "platform/display/capture_exclusion.h"
#include "platform/display/private_xvfb.h"
#include "platform/display/test_window.h"
#include "platform/display/x11_display.h"
#include "platform/shell/live_app.h"
#include "platform/shell/x11_probe.h"
#include "support/json.h"
#include "support/test_env.h"
#include "video/recorder.h"

namespace zuvor::app {
namespace {

using testing::page_ipc;
using testing::shell_output;
using zuvor::testing::eventually;
using zuvor::testing::LiveApp;
using zuvor::testing::x_window_state;

using Rect = zuvor::testing::ScreenRect;
using zuvor::testing::on_screen;

// The desktop's work area as the window manager publishes it.
Rect work_area() {
  std::smatch m;
  const std::string text = shell_output("xprop -root _NET_WORKAREA");
  if (!std::regex_search(text, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) return {0, 0, 1920, 1080};
  return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// Covers the page with one colour nothing else on the desktop shows.
const std::string kPaintMagenta =
    "const d = document.createElement('div'); d.style.cssText = 'position: fixed; inset: 0; z-index: 2147483647; "
    "background: rgb(255, 0, 255)'; document.documentElement.append(d); "
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

// Every event the page receives, in order, as [name, payload].
const std::string kRecordEvents =
    "window.__seen = []; window.__zuvorNative.subscribe((e, p) => window.__seen.push([e, p])); return true;";

// As the page has them: the JSON text of the events of that name, keys in
// the order the page received them.
std::string seen_named(LiveApp& l, const std::string& label, const std::string& event) {
  return l
      .eval(label, "return JSON.stringify(window.__seen.filter((e) => e[0] === " + json_string_literal(event) + "));")
      .value_or(Json(""))
      .get<std::string>();
}

// A page's answer, or a failure that names the error (and null) when there
// is none: a throw from an empty answer would end the whole test binary.
Json answer_of(const Result<Json>& answer) {
  if (!answer) {
    ADD_FAILURE() << "evaluate: " << answer.error();
    return Json();
  }
  return *answer;
}

bool main_visible(LiveApp& l) {
  return l.eval("main", page_ipc("is_main_window_visible_for_recording", "{}")).value_or(Json()) == Json(true);
}

using testing::StopsTheRecording;

// A recording's first fragment on disk: frames have been captured.
bool recording_has_frames(const std::filesystem::path& data_home) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_home / "com.tarvelin.zuvor" / "recordings", ec)) {
    // Far more than the file's header; a first fragment of a full screen
    // is larger still.
    constexpr std::uintmax_t kMoreThanTheHeader_bytes = 8 * 1024;
    if (entry.path().extension() == ".mp4" && entry.file_size(ec) > kMoreThanTheHeader_bytes) return true;
  }
  return false;
}

// The recording's last frame, scaled to the screen, as RGB bytes.
std::vector<std::uint8_t> frame_of(const std::string& file, int width, int height) {
  zuvor::testing::TempDir dir;
  const auto raw = dir.path() / "frame.rgb";
  const std::string command = "ffmpeg -v error -sseof -0.3 -i '" + file +
                              "' -frames:v 1 -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                              " -f rawvideo -pix_fmt rgb24 '" + raw.string() + "' 2>&1";
  if (!zuvor::testing::command_output(command).empty()) return {};
  std::ifstream in(raw, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pattern's pixel at (x, y) as R, G, B.
std::array<std::uint8_t, 3> pattern_at(int x, int y) {
  std::uint8_t rgb[3];
  zuvor::testing::pattern_rgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

// The peak signal-to-noise ratio in dB of `rect` of an RGB picture of the
// screen (`width` pixels a row, `channels` bytes a pixel) against the test
// pattern of a window whose top-left corner is at `origin`; 100 for a
// perfect match.
double psnr_against_pattern(const std::uint8_t* pixels, int width, int channels, const Rect& rect, int origin_x,
                            int origin_y) {
  double squared = 0;
  std::size_t samples = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      const std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * channels];
      const auto want = pattern_at(x - origin_x, y - origin_y);
      for (int c = 0; c < 3; ++c) {
        const double d = double(p[c]) - want[c];
        squared += d * d;
        ++samples;
      }
    }
  }
  if (samples == 0) return 0;
  const double mse = squared / double(samples);
  return mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct RecorderWindowsLive : testing::AssembledAppTest {
  // A compositing manager when the run asks for one, from before the
  // program's windows are made (GTK picks their visuals then).
  std::optional<zuvor::testing::PrivateCompositingManager> compositor;
  void SetUp() override {
    const char* wanted = std::getenv("ZUVOR_TEST_COMPOSITOR");
    if (wanted == nullptr || std::string_view(wanted) != "1") return;
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    compositor.emplace(display);
    ASSERT_TRUE(compositor->running()) << "xcompmgr did not start";
  }
};

TEST_F(RecorderWindowsLive, TheBarStepsTheMainWindowAsideSitsAboveTheWorkAreaAndStaysOutOfRecordings) {
  // A window of another program, painting the test pattern, where the bar
  // will stand (and a margin around it).
  const Rect area = work_area();
  const Rect expected{area.x + (area.width - 432) / 2, std::max(area.y, area.y + area.height - 486), 432, 214};
  constexpr int kMargin_px = 64;
  auto pattern = zuvor::testing::TestWindow::start({.title = "Pattern below the bar",
                                                    .x = static_cast<std::int16_t>(expected.x - kMargin_px),
                                                    .y = static_cast<std::int16_t>(expected.y - kMargin_px),
                                                    .width = static_cast<std::uint16_t>(432 + 2 * kMargin_px),
                                                    .height = static_cast<std::uint16_t>(214 + 2 * kMargin_px)});
  ASSERT_TRUE(pattern) << "the pattern window did not start";
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main"));
        ASSERT_TRUE(l.wait_loaded("recorder-controls"));
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("set_main_window_visible", "{visible: true}"))), Json(true));
        ASSERT_TRUE(l.eval("recorder-controls", kRecordEvents).value_or(Json()) == Json(true));
        const unsigned long bar = l.on_main([] { return zuvor::testing::xid_of("recorder-controls"); });

        // A window recording that hides the main window.
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("show_recorder_controls", "{hideMain: true}"))), Json(nullptr));
        EXPECT_FALSE(main_visible(l));
        std::optional<Rect> shown;
        EXPECT_TRUE(eventually([&] { return (shown = on_screen(bar)) == expected; }))
            << (shown ? *shown : Rect{}) << " instead of " << expected;
        const std::string bar_events =
            "return window.__seen.filter((e) => e[0].startsWith('zuvor:recorder-controls:'));";
        ASSERT_TRUE(l.wait_until("recorder-controls", "return (() => {" + bar_events + "})().length >= 2;"));
        EXPECT_EQ(answer_of(l.eval("recorder-controls", bar_events)),
                  (Json::array({Json::array({"zuvor:recorder-controls:configure", {{"mode", "video"}}}),
                                Json::array({"zuvor:recorder-controls:shown", nullptr})})));

        // Taking the bar down brings the main window back, restoreMain or not.
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("hide_recorder_controls", "{restoreMain: false}"))), Json(nullptr));
        EXPECT_TRUE(main_visible(l));
        EXPECT_TRUE(eventually([&] { return !on_screen(bar); }));

        // An audio recording leaves a hidden main window hidden; a screen
        // recording without hideMain brings it up.
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("set_main_window_visible", "{visible: false}"))), Json(false));
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("show_recorder_controls", "{hideMain: false, mode: 'audio'}"))),
                  Json(nullptr));
        EXPECT_FALSE(main_visible(l));
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("show_recorder_controls", "{hideMain: false, mode: null}"))),
                  Json(nullptr));
        EXPECT_TRUE(main_visible(l));
        EXPECT_TRUE(eventually([&] { return on_screen(bar) == expected; }));

        // A full-screen recording while the bar shows over the pattern,
        // painted in a colour nothing else shows: the pattern is where the
        // bar is, in the recording and in a screenshot.
        ASSERT_TRUE(l.eval("recorder-controls", kPaintMagenta).value_or(Json()) == Json(true));
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("set_main_window_visible", "{visible: false}"))), Json(false));
        std::optional<Rect> below;
        EXPECT_TRUE(eventually([&] {
          below = on_screen(pattern->id());
          return below && below->x <= expected.x && below->y <= expected.y &&
                 below->x + below->width >= expected.x + expected.width &&
                 below->y + below->height >= expected.y + expected.height;
        })) << "the pattern window is not below the bar: "
            << (below ? *below : Rect{});
        ASSERT_TRUE(below);
        // The bar shows on screen (magenta at its centre), above the pattern.
        auto display = platform::display::X11Display::open();
        ASSERT_TRUE(display) << display.error();
        EXPECT_TRUE(eventually([&] {
          auto plain = (*display)->grab_root(expected.x + expected.width / 2, expected.y + expected.height / 2, 1, 1);
          return plain && plain->data[2] > 200 && plain->data[1] < 60 && plain->data[0] > 200;
        })) << "the bar does not show";
        const Rect inner{expected.x + 4, expected.y + 4, expected.width - 8, expected.height - 8};

        auto monitors = (*display)->monitors();
        ASSERT_TRUE(monitors && !monitors->empty());
        auto shot = (*display)->capture_monitor(monitors->front());
        ASSERT_TRUE(shot) << shot.error();
        ASSERT_EQ(shot->width, 1920u);
        const double shot_psnr = psnr_against_pattern(shot->rgba.data(), 1920, 4, expected, below->x, below->y);
        EXPECT_DOUBLE_EQ(shot_psnr, 100) << "the screenshot differs from the pattern where the bar is";

        // The pointer, which recordings draw, away from the bar.
        (void)shell_output("xdotool mousemove 5 5");
        StopsTheRecording stops_at_the_end;
        auto started =
            l.eval("main", page_ipc("start_video_recording", "{scope: {kind: 'fullscreen'}, withAudio: false}"));
        ASSERT_TRUE(started && !started->contains("error")) << (started ? write_json(*started) : started.error());
        ASSERT_TRUE(eventually([&] { return recording_has_frames(home.path() / "data"); }));
        auto stopped = l.eval("main", page_ipc("stop_video_recording", "{}"));
        ASSERT_TRUE(stopped && stopped->contains("path")) << (stopped ? write_json(*stopped) : stopped.error());
        const auto frame = frame_of((*stopped)["path"].get<std::string>(), 1920, 1080);
        ASSERT_EQ(frame.size(), std::size_t{1920} * 1080 * 3);
        // The encoder's 4:2:0 picture of the pattern's sharp edges is far
        // from exact: the bar's place is held against a strip of the same
        // window that nothing ever covered (above the bar, a few pixels in
        // from the edges, where the encoder blurs borders). The bar's own
        // picture (magenta) or black there gives about 4 dB.
        const Rect strip{expected.x, below->y + 4, expected.width, expected.y - 4 - (below->y + 4)};
        ASSERT_GE(strip.height, 16) << "no room above the bar: " << *below;
        constexpr double kLeeway_dB = 3;
        const double recorded_psnr = psnr_against_pattern(frame.data(), 1920, 3, inner, below->x, below->y);
        const double strip_psnr = psnr_against_pattern(frame.data(), 1920, 3, strip, below->x, below->y);
        // The strip itself must show the pattern where the test puts it.
        constexpr double kPatternFound_dB = 15;
        EXPECT_GT(strip_psnr, kPatternFound_dB);
        EXPECT_GT(recorded_psnr, strip_psnr - kLeeway_dB);
        std::cerr << "[test] where the bar is, against the pattern: screenshot " << shot_psnr << " dB, recording "
                  << recorded_psnr << " dB (an uncovered strip of the pattern: " << strip_psnr << " dB)"
                  << (compositor ? " (with a compositing manager)" : "") << "\n";
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("hide_recorder_controls", "{restoreMain: true}"))), Json(nullptr));
        l.app().request_exit(0);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

// WebKit's own stand-in devices: a camera that paints a test picture.
void use_mock_capture_devices(shell::App& app, const std::string& label) {
  shell::Window* window = app.window(label);
  ASSERT_NE(window, nullptr);
  auto* toplevel = static_cast<GtkWindow*>(window->native_handle());
  ASSERT_NE(toplevel, nullptr);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(toplevel));
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(child));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(child));
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

TEST_F(RecorderWindowsLive, TheCameraBubbleGetsACameraOffScreenAndLetsGoOfItWhenHidden) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main"));
        ASSERT_TRUE(l.wait_loaded("camera-overlay"));
        l.on_main([&] { use_mock_capture_devices(l.app(), "camera-overlay"); });
        ASSERT_TRUE(l.eval("main", kRecordEvents).value_or(Json()) == Json(true));
        EXPECT_EQ(answer_of(l.eval("main", page_ipc("is_camera_overlay_visible", "{}"))), Json(false));

        ASSERT_EQ(answer_of(l.eval("main", page_ipc("show_camera_overlay", "{scope: {kind: 'fullscreen'}}"))),
                  Json(nullptr));
        EXPECT_EQ(answer_of(l.eval("main", page_ipc("is_camera_overlay_visible", "{}"))), Json(true));
        const unsigned long bubble = l.on_main([] { return zuvor::testing::xid_of("camera-overlay"); });
        // The camera has no track of its own here: the bubble stays in
        // screen captures.
        EXPECT_FALSE(platform::display::is_excluded_from_capture(bubble));
        // Mapped, far outside the screen.
        EXPECT_TRUE(eventually([&] {
          const auto s = x_window_state(bubble);
          return s.viewable && s.x == -20000 && s.y == -20000;
        })) << x_window_state(bubble).x;

        // The page asks for the camera as the bubble's page does; the media
        // permission hook grants it without a prompt.
        auto tracks = l.eval("camera-overlay",
                             "const s = await navigator.mediaDevices.getUserMedia({video: true, audio: true}); "
                             "const v = document.createElement('video'); v.muted = true; v.srcObject = s; "
                             "document.body.append(v); await v.play(); window.__stream = s; "
                             "window.__teardowns = 0; "
                             "window.addEventListener('zuvor:camera-overlay:teardown', () => ++window.__teardowns); "
                             "return s.getTracks().map((t) => [t.kind, t.readyState]).sort();");
        ASSERT_TRUE(tracks) << tracks.error();
        EXPECT_EQ(*tracks, (Json::array({Json::array({"audio", "live"}), Json::array({"video", "live"})})));
        EXPECT_TRUE(l.wait_until("camera-overlay", "return document.querySelector('video').videoWidth > 0;"));

        ASSERT_EQ(answer_of(l.eval("main", page_ipc("hide_camera_overlay", "{}"))), Json(nullptr));
        EXPECT_TRUE(l.wait_until("camera-overlay",
                                 "return window.__stream.getTracks().every((t) => t.readyState === 'ended');"));
        EXPECT_EQ(answer_of(l.eval("camera-overlay",
                                   "return [window.__teardowns, document.querySelector('video').srcObject];")),
                  (Json::array({1, nullptr})));
        EXPECT_EQ(answer_of(l.eval("main", page_ipc("is_camera_overlay_visible", "{}"))), Json(false));
        EXPECT_TRUE(eventually([&] { return !x_window_state(bubble).viewable; }));
        ASSERT_TRUE(l.wait_until("main", "return window.__seen.length >= 2;"));
        EXPECT_EQ(seen_named(l, "main", "zuvor:recorder:cam-state"),
                  R"([["zuvor:recorder:cam-state",{"visible":true}],["zuvor:recorder:cam-state",{"visible":false}]])");
        l.app().request_exit(0);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

TEST_F(RecorderWindowsLive, ThePanelSitsBottomRightAndOpenBringsTheMainWindowForward) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main"));
        // The start-up update gate shows the main window once its check has
        // ended, on its own thread: a hide before that would be undone.
        ASSERT_TRUE(eventually([&] { return main_visible(l); }));
        ASSERT_EQ(shell_output("xdotool mousemove 300 300"), "");
        ASSERT_EQ(answer_of(l.eval("main", page_ipc("set_main_window_visible", "{visible: false}"))), Json(false));
        ASSERT_EQ(l.eval("main", page_ipc("show_post_capture_hud",
                                          "{payload: {shareId: 's1', viewerUrl: 'https://view/s1', "
                                          "contentType: 'video/mp4'}}"))
                      .value(),
                  Json(nullptr));
        const unsigned long panel = l.on_main([] { return zuvor::testing::xid_of("post-capture-hud"); });
        // The 1920x1080 screen: (1920 - 360 - 24, 1080 - 280 - 96).
        std::optional<Rect> shown;
        EXPECT_TRUE(eventually([&] {
          return (shown = on_screen(panel)) == Rect{1536, 704, 360, 280};
        })) << (shown ? *shown : Rect{});
        ASSERT_TRUE(l.wait_loaded("post-capture-hud"));
        EXPECT_EQ(answer_of(l.eval("post-capture-hud", page_ipc("get_post_capture_hud_payload", "{}")))["shareId"],
                  "s1");
        EXPECT_FALSE(main_visible(l));

        ASSERT_TRUE(l.eval("main", kRecordEvents).value_or(Json()) == Json(true));
        ASSERT_EQ(
            answer_of(l.eval("post-capture-hud", page_ipc("open_zuvo_in_main", "{shareId: 's1', requestId: 'r1'}"))),
            Json(nullptr));
        EXPECT_TRUE(main_visible(l));
        const unsigned long main = l.on_main([] { return zuvor::testing::xid_of("main"); });
        std::string active;
        EXPECT_TRUE(eventually([&] {
          active = shell_output("xdotool getactivewindow");
          return active == std::to_string(main);
        })) << active
            << " instead of " << main;
        ASSERT_TRUE(l.wait_until("main", "return window.__seen.some((e) => e[0] === 'zuvor:open-share-in-main');"));
        EXPECT_EQ(
            seen_named(l, "main", "zuvor:open-share-in-main"),
            R"([["zuvor:open-share-in-main",{"action":null,"previewUrl":null,"requestId":"r1","shareId":"s1"}]])");
        ASSERT_EQ(answer_of(l.eval("post-capture-hud", page_ipc("close_post_capture_hud", "{}"))), Json(nullptr));
        EXPECT_TRUE(eventually([&] { return !on_screen(panel); }));
        l.app().request_exit(0);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::app
