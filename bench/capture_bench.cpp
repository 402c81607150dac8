// Screenshot costs on the desktop of $DISPLAY (run it inside scripts/session):
// a full-screen root grab through MIT-SHM and through plain GetImage, the
// WebP encode of a full-screen screenshot, and a whole full-screen
// screenshot against `ffmpeg -f x11grab -frames:v 1 -c:v libwebp` at the same
// quality (wall time of the ffmpeg process). Prints milliseconds per
// operation and the ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/screenshots.h"
#include "platform/display/x11_display.h"

namespace {

using Clock = std::chrono::steady_clock;

// Enough rounds for a stable median of millisecond-scale operations without
// making the run long.
constexpr int kGrabRounds = 100;
constexpr int kEncodeRounds = 10;
// ffmpeg start-up dominates its figure; a few runs give a stable median.
constexpr int kFfmpegRounds = 5;

extern "C" char** environ;

// Runs ffmpeg to take one full-screen WebP screenshot of `display` into
// `out`; whether it succeeded.
bool ffmpeg_screenshot(const std::string& display, const std::string& size, const std::string& out) {
  std::vector<std::string> args = {"ffmpeg",  "-nostdin",    "-y",      "-loglevel", "error", "-f",
                                   "x11grab", "-video_size", size,      "-i",        display, "-frames:v",
                                   "1",       "-c:v",        "libwebp", "-quality",  "90",    out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Fn>
double time_ms(int rounds, Fn&& fn) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (!fn()) return -1;
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return median_ms(samples);
}

}  // namespace

int main() {
  using namespace zuvor;
  auto shm = platform::display::X11Display::open({.use_shm = true});
  auto plain = platform::display::X11Display::open({.use_shm = false});
  if (!shm || !plain) {
    std::fprintf(stderr, "[bench] %s\n", (!shm ? shm.error() : plain.error()).c_str());
    return 1;
  }
  const auto* screen = (*shm)->connection().screen();
  std::uint32_t w = screen->width_in_pixels;
  std::uint32_t h = screen->height_in_pixels;
  double shm_ms = time_ms(kGrabRounds, [&] { return (*shm)->grab_root(0, 0, w, h).has_value(); });
  double plain_ms = time_ms(kGrabRounds, [&] { return (*plain)->grab_root(0, 0, w, h).has_value(); });
  std::printf("full-screen grab %ux%u: shm %.2f ms (shm in use: %s), get_image %.2f ms, ratio %.1fx\n", w, h, shm_ms,
              (*shm)->reader().uses_shm() ? "yes" : "no", plain_ms, plain_ms / shm_ms);

  auto monitor = (*shm)->monitors().value().front();
  auto image = (*shm)->capture_monitor(monitor);
  if (!image) {
    std::fprintf(stderr, "[bench] %s\n", image.error().c_str());
    return 1;
  }
  std::size_t size = 0;
  double encode_ms = time_ms(kEncodeRounds, [&] {
    auto webp = capture::encode_webp(image->rgba.data(), image->rgba.size(), image->width, image->height,
                                     capture::kScreenshotQuality);
    if (webp) size = webp->size();
    return webp.has_value();
  });
  double total_ms = time_ms(kEncodeRounds, [&] { return capture::grab_display_image(std::nullopt).has_value(); });
  std::printf("WebP encode q90 %ux%u: %.1f ms (%zu bytes); whole screenshot (connect, grab, encode): %.1f ms\n",
              image->width, image->height, encode_ms, size, total_ms);

  const char* display = std::getenv("DISPLAY");
  const std::string out =
      (std::filesystem::temp_directory_path() / ("zuvor-bench-" + std::to_string(getpid()) + ".webp")).string();
  const std::string screen_size = std::to_string(w) + "x" + std::to_string(h);
  double ffmpeg_ms = time_ms(kFfmpegRounds, [&] { return ffmpeg_screenshot(display, screen_size, out); });
  std::filesystem::remove(out);
  if (ffmpeg_ms < 0) {
    std::printf("ffmpeg x11grab + libwebp: could not run\n");
    return 0;
  }
  std::printf("ffmpeg x11grab -frames:v 1 -c:v libwebp -quality 90: %.1f ms; ratio ours/ffmpeg %.2f\n", ffmpeg_ms,
              total_ms / ffmpeg_ms);
  return 0;
}
