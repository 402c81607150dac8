// What leaving a window out of a recording costs: a 1080p screen at 30
// frames a second with ten windows open (one of them playing a 960x540
// picture that changes every frame) and the recorder controls (432x198)
// over two of them, grabbed whole as a recording grabs it. The plain root
// grab (which shows the controls) against the composed grab that leaves
// them out (every top-level window redirected, the controls' rectangle
// composed on the server from what lies below them, read back once). CPU
// per frame of this process and of the X server together, since the
// composition runs in the server; on a private Xvfb, 3 rounds of 300 frames
// each, the order alternating. Goal: at most 1.3 times the plain grab.
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "platform/display/capture_exclusion.h"
#include "platform/display/private_xvfb.h"
#include "platform/display/x11_display.h"

namespace {

using zuvor::bench::Clock;
using namespace zuvor::platform::display;

constexpr int kRounds = 3;
constexpr int kFramesPerRun = 300;
// 30 frames a second, the recording's rate.
constexpr auto kFrameInterval = std::chrono::microseconds(33333);
constexpr double kGoalRatio = 1.3;
constexpr std::uint16_t kScreenW = 1920;
constexpr std::uint16_t kScreenH = 1080;

double self_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A desktop on its own connection: windows with patterned backgrounds (the
// server paints them), one of them changing every frame.
class Desktop {
 public:
  explicit Desktop(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
    struct Spec {
      std::int16_t x, y;
      std::uint16_t w, h;
    };
    // Ten windows: overlapping, two of them below the controls' place.
    const Spec specs[] = {{0, 0, 1920, 1080},   {60, 40, 900, 600},    {500, 300, 800, 500}, {1000, 80, 700, 450},
                          {200, 650, 600, 380}, {1200, 600, 650, 420}, {100, 100, 300, 200}, {1500, 900, 400, 150},
                          {700, 560, 560, 300}, {40, 40, 960, 540}};
    for (std::size_t i = 0; i < std::size(specs); ++i) {
      const Spec& s = specs[i];
      const xcb_pixmap_t background = patterned(s.w, s.h, static_cast<std::uint8_t>(i * 23));
      windows_.push_back(window(s.x, s.y, s.w, s.h, background));
    }
    // The changing picture: the last window, flipped between two pictures.
    video_ = windows_.back();
    frames_[0] = patterned(960, 540, 91);
    frames_[1] = patterned(960, 540, 170);
    controls_ = window(744, 612, 432, 198, patterned(432, 198, 250));
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~Desktop() { xcb_disconnect(c_); }

  xcb_window_t controls() const { return controls_; }
  // Whether the 960x540 window changes every frame.
  void set_playing(bool playing) { playing_ = playing; }
  void next_frame() {
    if (!playing_) return;
    flip_ ^= 1;
    xcb_copy_area(c_, frames_[flip_], video_, gc_, 0, 0, 0, 0, 960, 540);
    xcb_flush(c_);
  }

 private:
  xcb_pixmap_t patterned(std::uint16_t w, std::uint16_t h, std::uint8_t seed) {
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 24, pixmap, screen_->root, w, h);
    std::vector<std::uint8_t> row(std::size_t{w} * 4);
    for (std::uint16_t y = 0; y < h; ++y) {
      for (std::uint16_t x = 0; x < w; ++x) {
        row[x * 4 + 0] = static_cast<std::uint8_t>(x + seed);
        row[x * 4 + 1] = static_cast<std::uint8_t>(y * 3 + seed);
        row[x * 4 + 2] = ((x / 16 + y / 16) % 2) != 0 ? 255 : seed;
      }
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, w, 1, 0, static_cast<std::int16_t>(y), 0, 24,
                    static_cast<std::uint32_t>(row.size()), row.data());
    }
    return pixmap;
  }
  xcb_window_t window(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, xcb_pixmap_t background) {
    const xcb_window_t id = xcb_generate_id(c_);
    const std::uint32_t values[] = {background};
    xcb_create_window(c_, 24, id, screen_->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXMAP, values);
    xcb_map_window(c_, id);
    return id;
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_gcontext_t gc_;
  std::vector<xcb_window_t> windows_;
  xcb_window_t video_ = 0;
  xcb_window_t controls_ = 0;
  xcb_pixmap_t frames_[2] = {0, 0};
  int flip_ = 0;
  bool playing_ = true;
};

struct Run {
  double self_ms = 0;    // per frame
  double server_ms = 0;  // per frame
  bool composed = false;
};

Run run(const zuvor::testing::PrivateXvfb& xvfb, Desktop& desktop, bool leave_out) {
  auto display = X11Display::open({}, xvfb.display().c_str());
  if (!display) {
    std::fprintf(stderr, "[bench] %s\n", display.error().c_str());
    std::exit(1);
  }
  if (leave_out) set_excluded_from_capture(desktop.controls(), true);
  // A first grab outside the count: the segment, and the redirection.
  (void)(leave_out ? (*display)->grab_screen(0, 0, kScreenW, kScreenH)
                   : (*display)->grab_root(0, 0, kScreenW, kScreenH));
  Run out;
  const double self0 = self_cpu_s();
  const double server0 = zuvor::bench::cpu_seconds_of(xvfb.pid());
  auto next = Clock::now();
  for (int i = 0; i < kFramesPerRun; ++i) {
    desktop.next_frame();
    auto grabbed =
        leave_out ? (*display)->grab_screen(0, 0, kScreenW, kScreenH) : (*display)->grab_root(0, 0, kScreenW, kScreenH);
    if (!grabbed) {
      std::fprintf(stderr, "[bench] %s\n", grabbed.error().c_str());
      std::exit(1);
    }
    out.composed = (*display)->last_grab_composed();
    next += kFrameInterval;
    std::this_thread::sleep_until(next);
  }
  out.self_ms = (self_cpu_s() - self0) * 1000 / kFramesPerRun;
  out.server_ms = (zuvor::bench::cpu_seconds_of(xvfb.pid()) - server0) * 1000 / kFramesPerRun;
  if (leave_out) set_excluded_from_capture(desktop.controls(), false);
  return out;
}

}  // namespace

int main() {
  zuvor::bench::print_load();
  zuvor::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "[bench] Xvfb did not start\n");
    return 1;
  }
  Desktop desktop(xvfb.display());
  bool met = true;
  for (const bool playing : {true, false}) {
    desktop.set_playing(playing);
    std::vector<double> plain_total, composed_total, plain_self, composed_self, plain_server, composed_server, ratios;
    for (int round = 0; round < kRounds; ++round) {
      Run plain, composed;
      if (round % 2 == 0) {
        plain = run(xvfb, desktop, false);
        composed = run(xvfb, desktop, true);
      } else {
        composed = run(xvfb, desktop, true);
        plain = run(xvfb, desktop, false);
      }
      if (!composed.composed) {
        std::fprintf(stderr, "[bench] the controls were not left out\n");
        return 1;
      }
      plain_self.push_back(plain.self_ms);
      plain_server.push_back(plain.server_ms);
      plain_total.push_back(plain.self_ms + plain.server_ms);
      composed_self.push_back(composed.self_ms);
      composed_server.push_back(composed.server_ms);
      composed_total.push_back(composed.self_ms + composed.server_ms);
      ratios.push_back(composed_total.back() / plain_total.back());
    }
    std::printf("1080p30, ten windows (%s), the controls 432x198 over two; CPU ms per frame:\n",
                playing ? "one playing 960x540" : "all still");
    zuvor::bench::print_spread("plain root grab: this process", plain_self);
    zuvor::bench::print_spread("plain root grab: X server", plain_server);
    zuvor::bench::print_spread("plain root grab: both", plain_total);
    zuvor::bench::print_spread("controls left out: this process", composed_self);
    zuvor::bench::print_spread("controls left out: X server", composed_server);
    zuvor::bench::print_spread("controls left out: both", composed_total);
    zuvor::bench::print_spread("ratio (both)", ratios);
    met = met && zuvor::bench::spread(ratios).median <= kGoalRatio;
  }
  std::printf("goal: at most %.1fx the plain grab: %s\n", kGoalRatio, zuvor::bench::verdict(met));
  return 0;
}
