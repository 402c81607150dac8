// Still images as WebP files: a whole display, a rectangle of the desktop in
// the logical units of `MonitorInfo`, one window, and small thumbnails of
// windows for the window picker. Every failure is a `CaptureError`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/listing.h"
#include "platform/display/display_layer.h"

namespace zuvor::capture {

using WebpBytes = std::vector<std::uint8_t>;

// WebP quality (lossy, libwebp's 0 to 100): full images keep text legible,
// thumbnails are small pictures where size matters more.
inline constexpr float kScreenshotQuality = 90.0f;
inline constexpr float kThumbnailQuality = 60.0f;
// libwebp's lossless effort (0 fastest to 9 smallest) for region shots:
// they are the screen's pixels exactly, and a low level keeps a
// full-display region near 100 ms; above it the file shrinks by a few
// per cent for several times the time.
inline constexpr int kRegionLosslessLevel = 1;

// The whole display with `display_id`, or the primary one when the id is
// absent or names no display.
CaptureResult<WebpBytes> grab_display_image(display::MonitorLayer& layer, std::optional<std::uint32_t> display_id);
CaptureResult<WebpBytes> grab_display_image(std::optional<std::uint32_t> display_id);

// The part of one display under the logical rectangle: the display that
// holds its centre, cut at that display's edges. Lossless: the image is the
// screen's pixels. Without a layer, it is cut from the region selection's
// still while one is held, else from the screen.
CaptureResult<WebpBytes> grab_region_image(display::MonitorLayer& layer, std::int32_t x, std::int32_t y,
                                           std::uint32_t w, std::uint32_t h);
CaptureResult<WebpBytes> grab_region_image(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);

CaptureResult<WebpBytes> grab_window_image(display::WindowLayer& layer, std::uint32_t window_id);
CaptureResult<WebpBytes> grab_window_image(std::uint32_t window_id);

// The window scaled down to fit `max_dim` on its longer side.
CaptureResult<WebpBytes> grab_window_thumbnail(display::WindowLayer& layer, std::uint32_t window_id,
                                               std::uint32_t max_dim);
CaptureResult<WebpBytes> grab_window_thumbnail(std::uint32_t window_id, std::uint32_t max_dim);

// The window's pixels: through the layer when it lists the window, else by
// the device-context steps. `failure_tag` names the caller in telemetry
// when the layer's own grab fails.
CaptureResult<display::RgbaImage> grab_window_pixels(display::WindowLayer& layer, std::uint32_t window_id,
                                                     std::string_view failure_tag);

// The primary display, else the first listed.
CaptureResult<display::MonitorHandle> pick_primary_monitor(display::MonitorLayer& layer);

// B, G, R, A rows `stride` bytes apart into packed R, G, B, A rows.
std::vector<std::uint8_t> bgra_to_rgba(const std::uint8_t* source, std::size_t source_length, std::uint32_t width,
                                       std::uint32_t height, std::size_t stride);

// Resizes packed RGBA with the triangle (linear) filter.
display::RgbaImage resize_triangle(const display::RgbaImage& image, std::uint32_t width, std::uint32_t height);

CaptureResult<WebpBytes> encode_webp(const std::uint8_t* rgba, std::size_t length, std::uint32_t width,
                                     std::uint32_t height, float quality);
CaptureResult<WebpBytes> encode_webp_lossless(const std::uint8_t* rgba, std::size_t length, std::uint32_t width,
                                              std::uint32_t height);

}  // namespace zuvor::capture
