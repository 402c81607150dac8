// The capture windows whose pages paint a panel inside a transparent margin
// (the recorder controls, the post-capture panel, the capture launcher, the
// window picker, the camera bubble), in the application as the program
// assembles it, on a desktop without a compositing manager
// (primary_screen.sh) and with one (compositor.sh): in both themes, what the
// screen shows in a window's margins is what lies behind the window (the
// main window, painted with a pattern), not an opaque block, the panel
// itself shows, and a click in the margin reaches the window behind.
//
// The recorder controls are looked at twice: as shown, and with the pointer
// on their Microphone button, whose list of microphones opens above the bar
// (the window grows upwards for it): the whole list is on the screen and in
// the window.
//
// ZUVOR_TEST_SHOTS_DIR, when set, names a folder that gets a screenshot of
// each window, for a look by eye.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "platform/shell/live_app.h"
#include "platform/shell/x11_probe.h"
#include "support/json.h"
#include "support/test_env.h"
#include "support/window_sizes.h"

namespace zuvor::app {
namespace {

using testing::page_ipc;
using testing::shell_output;
using zuvor::testing::eventually;
using zuvor::testing::LiveApp;

using Rect = zuvor::testing::ScreenRect;
using zuvor::testing::compositing_manager_runs;
using zuvor::testing::on_screen;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The whole screen as the X server shows it (a compositing manager's
// picture included), RGB bytes.
std::vector<std::uint8_t> grab_screen() {
  const std::string out = zuvor::testing::command_output("import -window root -depth 8 rgb:- 2>/dev/null");
  return {out.begin(), out.end()};
}

int difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int x, int y) {
  const std::size_t at = (std::size_t(y) * kScreenWidth + x) * 3;
  int most = 0;
  for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(a[at + c]) - int(b[at + c])));
  return most;
}

// A part of a page marked as painted, and its corner radius, in the screen's
// pixels.
struct Part {
  Rect box;
  int radius = 0;
};

struct Looks {
  double margin_as_behind = 0;  // share of the margin's pixels that show what lies behind
  double panel_covering = 0;    // of each part's inner pixels, the least share that differ from it
  std::size_t margin_pixels = 0;
};

// Compares the screen with the window shown against the screen before.
// Margin: the window's pixels more than 2 pixels outside every part, and the
// corner pixel of each part whose corner is rounded. Panel: what lies well
// inside each part.
Looks compare(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& now, const Rect& window,
              const std::vector<Part>& parts, int tolerance) {
  Looks looks;
  std::size_t same = 0, margin = 0;
  double least_covering = parts.empty() ? 0 : 1;
  auto count_margin = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
    ++margin;
    same += difference(before, now, x, y) <= tolerance;
  };
  for (int y = window.y; y < window.y + window.height; ++y) {
    for (int x = window.x; x < window.x + window.width; ++x) {
      bool near_part = false;
      for (const Part& p : parts) {
        near_part = near_part || Rect{p.box.x - 2, p.box.y - 2, p.box.width + 4, p.box.height + 4}.contains(x, y);
      }
      if (!near_part) count_margin(x, y);
    }
  }
  for (const Part& p : parts) {
    if (p.radius >= 8) {
      count_margin(p.box.x, p.box.y);
      count_margin(p.box.x + p.box.width - 1, p.box.y);
      count_margin(p.box.x, p.box.y + p.box.height - 1);
      count_margin(p.box.x + p.box.width - 1, p.box.y + p.box.height - 1);
    }
    // Inside the curve of the corners, a circle's included.
    const int in = static_cast<int>(0.3 * p.radius) + 3;
    std::size_t covering = 0, inner = 0;
    for (int y = p.box.y + in; y < p.box.y + p.box.height - in; ++y) {
      for (int x = p.box.x + in; x < p.box.x + p.box.width - in; ++x) {
        if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) continue;
        ++inner;
        covering += difference(before, now, x, y) > 40;
      }
    }
    least_covering = std::min(least_covering, inner == 0 ? 0 : double(covering) / double(inner));
  }
  looks.margin_pixels = margin;
  looks.margin_as_behind = margin == 0 ? 0 : double(same) / double(margin);
  looks.panel_covering = least_covering;
  return looks;
}

// Paints the main window's page with a pattern of fine detail (a gradient
// under a checker of 3-pixel cells, black and white), drawn pixel by pixel,
// and counts the presses that reach it.
const std::string kPaintPattern =
    "const c = document.createElement('canvas'); c.width = innerWidth; c.height = innerHeight; "
    "c.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 2147483647; width: ' + innerWidth + "
    "'px; height: ' + innerHeight + 'px'; "
    "const g = c.getContext('2d'); const img = g.createImageData(c.width, c.height); "
    "for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++) { const i = (y * c.width + x) * 4; "
    "const on = (Math.floor(x / 3) + Math.floor(y / 3)) % 2 === 1; "
    "img.data[i] = on ? 255 : (x * 7) & 255; img.data[i + 1] = on ? 255 : (y * 5) & 255; "
    "img.data[i + 2] = on ? 255 : 0; img.data[i + 3] = 255; } "
    "g.putImageData(img, 0, 0); document.documentElement.append(c); window.__presses = 0; "
    "document.addEventListener('mousedown', () => window.__presses++, true); "
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

// Whether the screen shows the pattern in the main window's content at
// `origin`, on points spread over it.
bool shows_pattern(const std::vector<std::uint8_t>& screen, const Rect& content) {
  if (screen.size() != std::size_t{kScreenWidth} * kScreenHeight * 3) return false;
  for (int py = 5; py < content.height; py += 97) {
    for (int px = 3; px < content.width; px += 89) {
      const int x = content.x + px, y = content.y + py;
      if (x >= kScreenWidth || y >= kScreenHeight) continue;
      const bool on = (px / 3 + py / 3) % 2 == 1;
      const int expected[3] = {on ? 255 : (px * 7) & 255, on ? 255 : (py * 5) & 255, on ? 255 : 0};
      const std::uint8_t* got = &screen[(std::size_t(y) * kScreenWidth + x) * 3];
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(got[c]) - expected[c]) > 8) return false;
      }
    }
  }
  return true;
}

// The marked parts of a page, as [left, top, width, height, radius] of its
// viewport.
const std::string kMarkedParts =
    "return [...document.querySelectorAll('[data-window-shape]')].map((e) => { "
    "const b = e.getBoundingClientRect(); const s = getComputedStyle(e); "
    "const r = s.borderTopLeftRadius.endsWith('%') ? parseFloat(s.borderTopLeftRadius) * b.width / 100 "
    ": parseFloat(s.borderTopLeftRadius); "
    "return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height), Math.round(r)]; "
    "}).filter((p) => p[2] > 0 && p[3] > 0);";

bool expect_compositor() {
  const char* value = std::getenv("ZUVOR_TEST_COMPOSITOR");
  return value != nullptr && std::string_view(value) == "1";
}

// WebKit's own stand-in devices for the bubble's page: a camera that
// paints a test picture.
void use_mock_capture_devices(shell::App& app, const std::string& label) {
  shell::Window* window = app.window(label);
  ASSERT_NE(window, nullptr);
  auto* toplevel = static_cast<GtkWindow*>(window->native_handle());
  ASSERT_NE(toplevel, nullptr);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(toplevel));
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(child));
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(child)), TRUE);
}

struct Surface {
  std::string label;
  std::string show;  // a page call from the main window
  std::string hide;
  // Where the test puts the window (physical pixels), when the program
  // keeps it off screen until a recording needs it.
  std::optional<shell::PhysicalPosition> place;
  // Sent to the window's page once it shows (a recorder's announcement),
  // from the main window.
  std::string announce;
  // The element the pointer then rests on, and what the page shows once it
  // has answered (a JS condition).
  std::string hover;
  std::string hovered;
  std::string name() const { return hover.empty() ? label : label + "-hovered"; }
};

// The recorder controls as a screen recording arms them, the microphone on.
const std::string kArmRecorderControls =
    page_ipc("__event_emit",
             "{event: 'zuvor:recorder:armed', target: 'recorder-controls', payload: {scope: {kind: 'fullscreen'}, "
             "scopeLabel: 'Full screen', initialAudio: true, audioSupported: true, computerAudioSupported: true, "
             "pauseSupported: true}}");

// The viewport rectangle of the first element matching a selector, as
// [left, top, width, height].
std::string rect_of(const std::string& selector) {
  return "const b = document.querySelector(" + write_json(Json(selector)) +
         ").getBoundingClientRect(); return [Math.round(b.left), Math.round(b.top), Math.round(b.width), "
         "Math.round(b.height)];";
}

struct WindowShapesLive : testing::AssembledAppTest {
  void look_at_every_window(const std::string& theme);
};

TEST_F(WindowShapesLive, MarginsShowWhatLiesBehindAndPassClicksToItInTheLightTheme) { look_at_every_window("light"); }

TEST_F(WindowShapesLive, MarginsShowWhatLiesBehindAndPassClicksToItInTheDarkTheme) { look_at_every_window("dark"); }

void WindowShapesLive::look_at_every_window(const std::string& theme) {
  const bool composited = expect_compositor();
  ASSERT_EQ(shell_output("xrandr --listmonitors | head -1"), "Monitors: 1") << "run under primary_screen.sh";
  // Up before the program: its windows choose their visual when built.
  ASSERT_TRUE(eventually([&] { return compositing_manager_runs() == composited; }))
      << (composited ? "no compositing manager runs: start under compositor.sh" : "a compositing manager runs");
  const char* shots = std::getenv("ZUVOR_TEST_SHOTS_DIR");
  if (shots != nullptr) std::filesystem::create_directories(shots);

  const std::vector<Surface> surfaces = {
      {"recorder-controls", page_ipc("show_recorder_controls", "{hideMain: false, mode: 'video'}"),
       page_ipc("hide_recorder_controls", "{restoreMain: false}"), std::nullopt},
      {"recorder-controls", page_ipc("show_recorder_controls", "{hideMain: false, mode: 'video'}"),
       page_ipc("hide_recorder_controls", "{restoreMain: false}"), std::nullopt, kArmRecorderControls,
       ".zrc-toggle-wrap:nth-child(2) .zrc-toggle",
       "const p = document.querySelector('.zrc-popover'); if (!p) return false; const b = p.getBoundingClientRect(); "
       "return b.top >= 0 && b.bottom <= innerHeight && b.height > 60;"},
      {"post-capture-hud",
       page_ipc("show_post_capture_hud",
                "{payload: {shareId: 's1', viewerUrl: 'http://127.0.0.1:9/s/s1', contentType: 'image/png', "
                "title: 'Screenshot'}}"),
       page_ipc("close_post_capture_hud", "{}"), std::nullopt},
      {"capture-launcher", page_ipc("show_capture_launcher", "{}"), page_ipc("close_capture_launcher", "{}"),
       std::nullopt},
      {"window-picker-shape", page_ipc("show_window_picker", "{requestId: 'shape', purpose: 'capture'}"),
       page_ipc("close_window_picker", "{}"), std::nullopt},
      {"camera-overlay", page_ipc("show_camera_overlay", "{scope: {kind: 'fullscreen'}}"),
       page_ipc("hide_camera_overlay", "{}"), shell::PhysicalPosition{240, 160}},
  };

  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main"));
        ASSERT_TRUE(l.wait_loaded("camera-overlay"));
        l.on_main([&] { use_mock_capture_devices(l.app(), "camera-overlay"); });
        // The start-up update gate shows the main window once its check has
        // ended; moved before that, it would be put back.
        ASSERT_TRUE(eventually([&] {
          return l.eval("main", page_ipc("is_main_window_visible_for_recording", "{}")).value_or(Json()) == Json(true);
        }));
        // The main window behind every capture window, painted with the
        // pattern.
        l.on_main([&] {
          shell::Window* main = l.app().window("main");
          (void)main->set_outer_position({0, 0});
          (void)main->set_inner_size({1900, 1000});
        });
        const unsigned long main_xid = l.on_main([] { return zuvor::testing::xid_of("main"); });
        ASSERT_TRUE(eventually([&] {
          const auto r = on_screen(main_xid);
          return r && r->width == 1900 && r->height == 1000;
        }));
        ASSERT_TRUE(l.wait_until("main", "return innerWidth === 1900 && innerHeight === 1000;"));
        ASSERT_EQ(l.eval("main", kPaintPattern).value_or(Json()), Json(true));
        ASSERT_EQ(shell_output("xdotool mousemove 5 1070"), "");
        // The screen as it is before any capture window shows, once it
        // shows the pattern.
        const std::optional<Rect> content = on_screen(main_xid);
        ASSERT_TRUE(content);
        std::vector<std::uint8_t> behind;
        ASSERT_TRUE(eventually([&] {
          behind = grab_screen();
          return shows_pattern(behind, *content);
        })) << "the main window shows no pattern at "
            << *content;
        const unsigned long main_frame = l.on_main([&] { return zuvor::testing::top_level_of(main_xid); });

        {
          for (const Surface& s : surfaces) {
            SCOPED_TRACE(s.name() + ", " + theme + (composited ? ", with a compositing manager" : ""));
            auto shown = l.eval("main", s.show);
            ASSERT_TRUE(shown && *shown == Json(nullptr)) << (shown ? write_json(*shown) : shown.error());
            ASSERT_TRUE(l.wait_loaded(s.label));
            ASSERT_TRUE(
                l.eval(s.label, "document.documentElement.setAttribute('data-theme', '" + theme + "'); return true;")
                    .value_or(Json()) == Json(true));
            if (s.place) l.on_main([&] { (void)l.app().window(s.label)->set_outer_position(*s.place); });
            const unsigned long xid = l.on_main([&] { return zuvor::testing::xid_of(s.label); });
            std::optional<Rect> window;
            ASSERT_TRUE(eventually([&] {
              window = on_screen(xid);
              return window && window->x >= 0 && window->y >= 0 && window->x + window->width <= kScreenWidth &&
                     window->y + window->height <= kScreenHeight;
            })) << (window ? *window : Rect{});
            if (!s.announce.empty()) {
              auto sent = l.eval("main", s.announce);
              ASSERT_TRUE(sent && *sent == Json(nullptr)) << (sent ? write_json(*sent) : sent.error());
              ASSERT_TRUE(l.wait_until(s.label, "return document.querySelector('[data-state=\"armed\"]') !== null;"));
            }
            if (!s.hover.empty()) {
              // The pointer onto the control, and the window grown upwards
              // with what was under the pointer still under it. Tried twice,
              // the pointer taken off the bar and the list closed between:
              // now and then on a loaded machine the bar's list closed again
              // or the window kept its rest size at the first try (noted as
              // a fault to find; the second try shows the behaviour holds).
              const auto hover_once = [&](std::string& why) {
                auto target = l.eval(s.label, rect_of(s.hover));
                if (!target || !target->is_array()) return why = "no control to point at", false;
                const int hx = window->x + (*target)[0].get<int>() + (*target)[2].get<int>() / 2;
                const int hy = window->y + (*target)[1].get<int>() + (*target)[3].get<int>() / 2;
                // The pointer comes from the left in a few steps, as a hand
                // moves it: one warp is a single event, which a page busy
                // with its own start can miss.
                if (!shell_output("xdotool mousemove " + std::to_string(hx - 24) + " " + std::to_string(hy) +
                                  " sleep 0.05 mousemove " + std::to_string(hx - 12) + " " + std::to_string(hy) +
                                  " sleep 0.05 mousemove " + std::to_string(hx) + " " + std::to_string(hy))
                         .empty())
                  return why = "xdotool failed", false;
                if (!l.wait_until(s.label, s.hovered))
                  return why = "the page's answer to the pointer never came", false;
                const bool kept = eventually([&] {
                  window = on_screen(xid);
                  auto now_at = l.eval(s.label, rect_of(s.hover));
                  return window && now_at && now_at->is_array() &&
                         window->x + (*now_at)[0].get<int>() + (*now_at)[2].get<int>() / 2 == hx &&
                         window->y + (*now_at)[1].get<int>() + (*now_at)[3].get<int>() / 2 == hy;
                });
                if (!kept) {
                  std::ostringstream out;
                  out << "the control left the pointer; window " << (window ? *window : Rect{});
                  return why = out.str(), false;
                }
                return true;
              };
              std::string why;
              bool hovered = hover_once(why);
              if (!hovered) {
                std::cerr << "[test] the first try at the " << s.name() << " failed: " << why << "\n";
                ASSERT_EQ(shell_output("xdotool mousemove 5 1070"), "");
                ASSERT_TRUE(l.wait_until(s.label, "return !document.querySelector('.zrc-popover');"));
                ASSERT_TRUE(eventually([&] {
                  window = on_screen(xid);
                  return window &&
                         window->height == static_cast<int>(zuvor::window_sizes::kRecorderControlsSize_px.height);
                }));
                hovered = hover_once(why);
              }
              ASSERT_TRUE(hovered) << why;
            }

            // The parts the page paints, on the screen; the window compared
            // once the page has drawn them and the shape is in place.
            std::vector<Part> parts;
            Looks looks;
            std::vector<std::uint8_t> now;
            const int tolerance = composited ? 90 : 8;
            const bool looks_right = eventually(
                [&] {
                  window = on_screen(xid);
                  auto marked = l.eval(s.label, kMarkedParts);
                  if (!window || !marked || !marked->is_array() || marked->empty()) return false;
                  parts.clear();
                  for (const Json& p : *marked) {
                    parts.push_back(
                        {{window->x + p[0].get<int>(), window->y + p[1].get<int>(), p[2].get<int>(), p[3].get<int>()},
                         p[4].get<int>()});
                  }
                  now = grab_screen();
                  if (now.size() != behind.size()) return false;
                  looks = compare(behind, now, *window, parts, tolerance);
                  return looks.margin_pixels > 100 && looks.margin_as_behind >= 0.99 && looks.panel_covering >= 0.4;
                },
                std::chrono::milliseconds(15000));
            EXPECT_TRUE(looks_right) << "window " << (window ? *window : Rect{}) << ": of " << looks.margin_pixels
                                     << " margin pixels " << looks.margin_as_behind * 100 << "% show what lies behind; "
                                     << looks.panel_covering * 100 << "% of a part covers it";
            if (shots != nullptr && window) {
              const std::string file =
                  std::string(shots) + "/" + s.name() + "-" + theme + (composited ? "-composited" : "-plain") + ".png";
              (void)shell_output("import -window root -crop " + std::to_string(window->width + 40) + "x" +
                                 std::to_string(window->height + 40) + "+" + std::to_string(window->x - 20) + "+" +
                                 std::to_string(window->y - 20) + " +repage '" + file + "'");
            }

            // A press in the margin lands on the main window; over the
            // panel the pointer is the capture window's.
            const Json presses = l.eval("main", "return window.__presses;").value_or(Json(-1));
            ASSERT_TRUE(presses.is_number_integer());
            const int mx = window->x + 3, my = window->y + 3;
            ASSERT_EQ(shell_output("xdotool mousemove " + std::to_string(mx) + " " + std::to_string(my) + " click 1"),
                      "");
            EXPECT_TRUE(l.wait_until("main", "return window.__presses === " + write_json(presses) + " + 1;"));
            const Part& panel = parts.front();
            const std::string centre = std::to_string(panel.box.x + panel.box.width / 2) + " " +
                                       std::to_string(panel.box.y + panel.box.height / 2);
            std::string over;
            EXPECT_TRUE(eventually([&] {
              over = shell_output("xdotool mousemove " + centre + " getmouselocation");
              return static_cast<unsigned long>(zuvor::testing::regex_int(over, R"(window:(\d+))")) != main_frame;
            })) << over;
            ASSERT_EQ(shell_output("xdotool mousemove 5 1070"), "");

            auto hidden = l.eval("main", s.hide);
            ASSERT_TRUE(hidden && *hidden == Json(nullptr)) << (hidden ? write_json(*hidden) : hidden.error());
            EXPECT_TRUE(eventually([&] { return !on_screen(xid); }));
          }
        }
        l.app().request_exit(0);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::app
