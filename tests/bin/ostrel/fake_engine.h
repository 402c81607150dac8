// A capture engine for the check sequence without a desktop: listings and
// pictures as the test sets them, recordings that only note their request.
#pragma once

#include <webp/encode.h>

#include <cstdint>
#include <vector>

#include "bin/ostrel/native_report.h"
#include "bin/ostrel/tool.h"

namespace zuvor::ostrel::testing {

// A WebP of the given size whose top rows are not one colour: vertical
// stripes that survive lossy encoding (which is far quicker than lossless
// at display sizes).
inline capture::WebpBytes patterned_webp(std::uint32_t width, std::uint32_t height) {
  // Stripe width in pixels: wide enough for the encoder to keep.
  constexpr std::uint32_t kStripe_px = 8;
  // Low quality: the test reads only sizes and whether pixels differ.
  constexpr float kQuality = 20.0f;
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    std::uint8_t v = (i % width) / kStripe_px % 2 == 0 ? 30 : 220;
    rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = v;
  }
  std::uint8_t* out = nullptr;
  std::size_t size = WebPEncodeRGB(rgb.data(), static_cast<int>(width), static_cast<int>(height),
                                   static_cast<int>(width * 3), kQuality, &out);
  capture::WebpBytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

struct FakeDesktop {
  capture::CaptureResult<std::vector<capture::MonitorInfo>> monitors = std::vector<capture::MonitorInfo>{};
  capture::CaptureResult<std::vector<capture::WindowInfo>> windows = std::vector<capture::WindowInfo>{};
  // Picture sizes; by default the expected ones at scale 1.
  std::optional<PixelSize> display_picture;
  std::optional<PixelSize> region_picture;
  std::optional<PixelSize> window_picture;

  std::vector<std::uint32_t> grabbed_displays;
  std::vector<std::uint32_t> grabbed_windows;
  std::vector<RecordingRequest> recordings;

  CaptureEngine engine() {
    CaptureEngine e;
    e.enumerate_monitors = [this] { return monitors; };
    e.enumerate_windows = [this] { return windows; };
    e.grab_display_image = [this](std::uint32_t id) -> capture::CaptureResult<capture::WebpBytes> {
      grabbed_displays.push_back(id);
      for (const auto& m : *monitors) {
        if (m.id == id) {
          PixelSize size = display_picture.value_or(PixelSize{m.width, m.height});
          return patterned_webp(size.width, size.height);
        }
      }
      return std::unexpected(capture::CaptureError::no_display());
    };
    e.grab_region_image = [this](std::int32_t, std::int32_t, std::uint32_t w,
                                 std::uint32_t h) -> capture::CaptureResult<capture::WebpBytes> {
      PixelSize size = region_picture.value_or(PixelSize{w, h});
      return patterned_webp(size.width, size.height);
    };
    e.grab_window_image = [this](std::uint32_t id) -> capture::CaptureResult<capture::WebpBytes> {
      grabbed_windows.push_back(id);
      for (const auto& w : *windows) {
        if (w.id == id) {
          PixelSize size = window_picture.value_or(PixelSize{w.width, w.height});
          return patterned_webp(size.width, size.height);
        }
      }
      return std::unexpected(capture::CaptureError::capture_failed("no such window"));
    };
    e.check_recording = [this](RecordingRequest request) {
      recordings.push_back(request);
      return native_passed_check(request.name, Json::object(), request.artifact_path);
    };
    return e;
  }
};

}  // namespace zuvor::ostrel::testing
