/*
 * Turns a display, a screen region or a window into WebP bytes. Each grab has two forms: one works
 * on a layer handed in, the other runs the first on the default display or, for a region, on the
 * selection's still while one is held. Pixels travel as RGBA rows without padding; window pixels
 * read through a device context arrive as BGRA and are reordered first. Thumbnails larger than
 * asked for are shrunk with a triangle filter. Both public encoders share one libwebp routine:
 * regions are encoded losslessly, displays, windows and thumbnails with loss. Failures travel back
 * in the result.
 */
#include "capture/screenshots.h"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "capture/default_display.h"
#include "capture/rounding.h"
#include "capture/screen_still.h"
#include "platform/display/x11_display.h"
#include "telemetry/telemetry.h"

namespace zuvor::capture {

namespace {

using display::MonitorHandle;
using display::RgbaImage;

constexpr std::uint32_t kRgbaPixel_bytes = 4;

std::string hwnd_suffix(std::uint32_t id) { return " (hwnd=" + std::to_string(id) + ")"; }

// Codes without a text of their own, the end marker VP8_ENC_ERROR_LAST among them, leave the
// switch and are given by number, so a code this list does not know still yields a usable message.
std::string webp_status_text(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_OK:
      return "ok";
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "bitstream out of memory";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "bad dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
      return "partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "bad write";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "file too big";
    case VP8_ENC_ERROR_USER_ABORT:
      return "user abort";
    case VP8_ENC_ERROR_LAST:
      break;
  }
  return "error " + std::to_string(static_cast<int>(code));
}

// The libwebp picture and memory writer of one encode, released together.
struct WebpEncodeState {
  WebPPicture picture;
  WebPMemoryWriter writer;
  WebpEncodeState() {
    // Both are initialised before anything can fail, because the destructor frees both on every
    // early return of the encode.
    WebPPictureInit(&picture);
    WebPMemoryWriterInit(&writer);
  }
  ~WebpEncodeState() {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
  // A copy would free the same buffers twice, and its picture's custom_ptr would still point at
  // the first object's writer.
  WebpEncodeState(const WebpEncodeState&) = delete;
  WebpEncodeState& operator=(const WebpEncodeState&) = delete;
};

// One axis of a triangle-filter resize: for each output index, the first
// input index and the normalised weights of the inputs from there.
struct AxisWeights {
  std::vector<std::uint32_t> first;
  // weights[i][k] belongs to input first[i] + k; the weights of one output add up to 1, apart from
  // float rounding.
  std::vector<std::vector<float>> weights;
};

// Both sizes must be non-zero, which resize_triangle checks first. Example, 4 inputs to 2 outputs:
// ratio and spread are 2, and output 0 has its centre at 1.0. The window -1 to 3 is clamped to
// inputs 0 to 2, whose raw weights 0.75, 0.75 and 0.25 sum to 1.75 and become about 0.43, 0.43 and
// 0.14. When enlarging, the spread stays 1, which blends neighbouring inputs linearly.
AxisWeights triangle_weights(std::uint32_t in, std::uint32_t out) {
  AxisWeights axis;
  axis.first.resize(out);
  axis.weights.resize(out);
  double ratio = static_cast<double>(in) / out;
  double spread = std::max(ratio, 1.0);  // a shrink widens the kernel to cover every input
  double support = spread;               // the triangle reaches one (scaled) pixel each way
  for (std::uint32_t i = 0; i < out; ++i) {
    // Pixel i covers i to i + 1, so its middle is i + 0.5. Mapping middles rather than left edges
    // keeps the resized image from shifting to one side.
    double centre = (i + 0.5) * ratio;
    auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    // The window is cut to the image but keeps at least one input, so `w` is never empty and the
    // nearest-input fallback has an entry to set.
    lo = std::clamp<std::int64_t>(lo, 0, in - 1);
    hi = std::clamp<std::int64_t>(hi, lo + 1, in);
    std::vector<float> w;
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      double d = std::abs((j + 0.5 - centre) / spread);
      double v = d < 1.0 ? 1.0 - d : 0.0;
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum <= 0) {
      // The nearest input alone (a kernel that misses every sample centre).
      std::fill(w.begin(), w.end(), 0.0f);
      auto nearest = std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), lo, hi - 1);
      w[static_cast<std::size_t>(nearest - lo)] = 1.0f;
    } else {
      // At the borders part of the triangle falls outside the image; dividing by the sum of what
      // is left keeps edge pixels from turning darker.
      for (float& v : w) v = static_cast<float>(v / sum);
    }
    axis.first[i] = static_cast<std::uint32_t>(lo);
    axis.weights[i] = std::move(w);
  }
  return axis;
}

}  // namespace

// The result has width × height × 4 bytes whatever the source holds. Source rows start `stride`
// bytes apart while output rows are packed, so padding at the end of a source row is dropped.
std::vector<std::uint8_t> bgra_to_rgba(const std::uint8_t* source, std::size_t source_length, std::uint32_t width,
                                       std::uint32_t height, std::size_t stride) {
  std::size_t row_bytes = std::size_t{width} * kRgbaPixel_bytes;
  std::vector<std::uint8_t> out(row_bytes * height);
  if (height == 0 || width == 0) return out;
  // The caller promises height × stride bytes; a shorter source converts the
  // rows it holds and leaves the rest zero rather than read past its end.
  std::uint8_t* dst = out.data();
  for (std::uint32_t i = 0; i < height; ++i) {
    std::size_t row = std::size_t{i} * stride;
    // Only the pixels of a row have to be there, not its padding: with width 2, stride 12 and
    // height 2, a source of 20 bytes is enough, since the last row ends at 12 + 8.
    if (row + row_bytes > source_length) break;
    const std::uint8_t* src = source + row;
    for (std::uint32_t j = 0; j < width; ++j, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  return out;
}

// Filters each axis on its own, so a pixel costs the sum of the two window lengths instead of
// their product. The image must really hold width × height pixels, as the buffer's length is not
// checked here. An empty source gives an all-zero image of the asked size. Alpha is filtered like
// the colours, without premultiplying.
RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * kRgbaPixel_bytes)};
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
  AxisWeights horizontal = triangle_weights(image.width, width);
  AxisWeights vertical = triangle_weights(image.height, height);
  // Horizontal pass into floats, then vertical into bytes.
  std::vector<float> mid(std::size_t{width} * image.height * kRgbaPixel_bytes);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src_row = image.rgba.data() + std::size_t{y} * image.width * kRgbaPixel_bytes;
    // The intermediate image has the new width but still the old height. Keeping it in floats
    // means values are rounded once, at the end of the second pass.
    float* dst = mid.data() + std::size_t{y} * width * kRgbaPixel_bytes;
    for (std::uint32_t x = 0; x < width; ++x, dst += kRgbaPixel_bytes) {
      const auto& w = horizontal.weights[x];
      const std::uint8_t* src = src_row + std::size_t{horizontal.first[x]} * kRgbaPixel_bytes;
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < w.size(); ++k, src += kRgbaPixel_bytes) {
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * src[c];
      }
      std::copy(acc, acc + 4, dst);
    }
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& w = vertical.weights[y];
    std::uint8_t* dst = out.rgba.data() + std::size_t{y} * width * kRgbaPixel_bytes;
    for (std::uint32_t x = 0; x < width; ++x, dst += kRgbaPixel_bytes) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < w.size(); ++k) {
        // Each step of k goes down one row of `mid` in the same column, starting from the first
        // input row of this output row.
        const float* src = mid.data() + (std::size_t{vertical.first[y] + k} * width + x) * kRgbaPixel_bytes;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * src[c];
      }
      // Rounds instead of truncating, since weights that add up to slightly less than 1 would
      // otherwise turn an even 255 into 254. The clamp comes before the narrowing, where a value
      // out of range would wrap.
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return out;
}

namespace {

// Sizes are checked before the import because libwebp gets only a pointer, a stride and the
// dimensions and cannot tell how long the buffer is. Whatever the picture and writer allocated is
// freed by `state` on each return.
CaptureResult<WebpBytes> encode_webp_with(const WebPConfig& config, const std::uint8_t* rgba, std::size_t length,
                                          std::uint32_t width, std::uint32_t height) {
  WebpEncodeState state;
  // Has to be set before the import, which reads it to choose between storing ARGB and converting
  // to YUV at once; lossless encoding needs the ARGB samples.
  state.picture.use_argb = 1;
  if (width > std::uint32_t(std::numeric_limits<int>::max()) ||
      height > std::uint32_t(std::numeric_limits<int>::max())) {
    return std::unexpected(CaptureError::encode_failed(webp_status_text(VP8_ENC_ERROR_BAD_DIMENSION)));
  }
  state.picture.width = static_cast<int>(width);
  state.picture.height = static_cast<int>(height);
  std::size_t stride = std::size_t{width} * kRgbaPixel_bytes;
  // Both sides are below 2^31 by now, so stride × height still fits a 64-bit size. The stride is
  // passed to libwebp as an int, which limits the width to 536,870,911 pixels.
  if (length < stride * height || stride > std::size_t(std::numeric_limits<int>::max())) {
    return std::unexpected(CaptureError::encode_failed("pixel buffer shorter than the image"));
  }
  // The import copies the pixels into the picture, so `rgba` is not needed after this call.
  if (!WebPPictureImportRGBA(&state.picture, rgba, static_cast<int>(stride))) {
    return std::unexpected(CaptureError::encode_failed(webp_status_text(state.picture.error_code)));
  }
  // Catches settings out of range, such as a quality outside 0 to 100 handed to encode_webp.
  if (!WebPValidateConfig(&config)) {
    return std::unexpected(CaptureError::encode_failed(webp_status_text(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
  }
  // WebPMemoryWrite finds its buffer through custom_ptr, so the two are set together and before
  // the encode, which calls the writer as output is produced.
  state.picture.writer = WebPMemoryWrite;
  state.picture.custom_ptr = &state.writer;
  if (!WebPEncode(&config, &state.picture)) {
    return std::unexpected(CaptureError::encode_failed(webp_status_text(state.picture.error_code)));
  }
  // Built from the writer's memory before `state` goes out of scope and frees it.
  return WebpBytes(state.writer.mem, state.writer.mem + state.writer.size);
}

}  // namespace

CaptureResult<WebpBytes> encode_webp(const std::uint8_t* rgba, std::size_t length, std::uint32_t width,
                                     std::uint32_t height, float quality) {
  WebPConfig config;
  // Fills in every default, so it must come before the single fields are set; it fails when the
  // header and the linked library disagree on the ABI version.
  if (!WebPConfigInit(&config)) return std::unexpected(CaptureError::encode_failed("libwebp version mismatch"));
  config.lossless = 0;
  config.quality = quality;
  config.alpha_compression = 1;
  return encode_webp_with(config, rgba, length, width, height);
}

CaptureResult<WebpBytes> encode_webp_lossless(const std::uint8_t* rgba, std::size_t length, std::uint32_t width,
                                              std::uint32_t height) {
  WebPConfig config;
  // The preset changes only the fields that matter for its level, so the defaults have to be in
  // place first; the short circuit skips it when they are not.
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kRegionLosslessLevel)) {
    return std::unexpected(CaptureError::encode_failed("libwebp version mismatch"));
  }
  // Keeps the colour values under fully transparent pixels, which libwebp is otherwise free to
  // change for a smaller file.
  config.exact = 1;
  return encode_webp_with(config, rgba, length, width, height);
}

// Tells two cases apart: a listing that fails is reported with its tag, while one that succeeds
// without finding a monitor gives no_display.
CaptureResult<MonitorHandle> pick_primary_monitor(display::MonitorLayer& layer) {
  auto chosen = display::primary_or_first_monitor(layer);
  if (!chosen)
    return report_capture_failure("windows_capture_monitor_all", step_error("list monitors", chosen.error()));
  if (!*chosen) return std::unexpected(CaptureError::no_display());
  return **chosen;
}

// An id is compared with the low 32 bits of each handle, and the first match wins. An id that
// matches nothing is no error: it falls back to the primary monitor, just as a missing id does.
CaptureResult<WebpBytes> grab_display_image(display::MonitorLayer& layer, std::optional<std::uint32_t> display_id) {
  std::optional<MonitorHandle> chosen;
  if (display_id) {
    auto handles = layer.monitors();
    if (!handles) {
      return report_capture_failure("windows_capture_monitor_all", step_error("list monitors", handles.error()));
    }
    for (MonitorHandle h : *handles) {
      if (low32(h) == *display_id) {
        chosen = h;
        break;
      }
    }
  }
  if (!chosen) {
    auto primary = pick_primary_monitor(layer);
    if (!primary) return std::unexpected(primary.error());
    chosen = *primary;
  }
  auto image = layer.capture_monitor(*chosen);
  if (!image) return report_capture_failure("windows_capture_fullscreen", step_error("capture display", image.error()));
  return encode_webp(image->rgba.data(), image->rgba.size(), image->width, image->height, kScreenshotQuality);
}

CaptureResult<WebpBytes> grab_display_image(std::optional<std::uint32_t> display_id) {
  return on_default_display<WebpBytes>("list monitors", "windows_capture_monitor_all", [&](display::X11Display& layer) {
    return grab_display_image(layer, display_id);
  });
}

// Takes the region in scaled desktop coordinates and cuts it in physical pixels of one display.
// Example: a display at physical x 3840 with scale 2 begins at 1920, so a region at x 2000, 100
// wide, starts 160 pixels into that display and is 200 pixels wide.
CaptureResult<WebpBytes> grab_region_image(display::MonitorLayer& layer, std::int32_t x, std::int32_t y,
                                           std::uint32_t w, std::uint32_t h) {
  auto handles = layer.monitors();
  if (!handles) {
    return report_capture_failure("windows_capture_region_monitor_all", step_error("list monitors", handles.error()));
  }
  if (handles->empty()) return std::unexpected(CaptureError::no_display());
  // The middle of the region decides which display it belongs to; parts reaching onto a neighbour
  // are not captured. Computing in double keeps x + w from overflowing.
  double cx = x + w * 0.5;
  double cy = y + h * 0.5;
  struct Chosen {
    MonitorHandle handle;
    double s;
    double lx;
    double ly;
  };
  std::optional<Chosen> chosen;
  for (MonitorHandle m : *handles) {
    auto scale = layer.scale_factor(m);
    double s = scale ? static_cast<double>(*scale) : 1.0;
    double d = s > 1.0 ? s : 1.0;  // a NaN scale counts as 1
    double lx = layer.x(m).value_or(0) / d;
    double ly = layer.y(m).value_or(0) / d;
    // A width or height that cannot be read counts as 0, and the test below never holds for an
    // empty span, so such a display is passed over.
    double lw = layer.width(m).value_or(0) / d;
    double lh = layer.height(m).value_or(0) / d;
    // The far edges are excluded, so a middle lying exactly on the border of two adjoining
    // displays belongs to just one of them. Where displays overlap, the first listed wins.
    if (cx >= lx && cy >= ly && cx < lx + lw && cy < ly + lh) {
      chosen = Chosen{m, s, lx, ly};
      break;
    }
  }
  if (!chosen) return std::unexpected(CaptureError::no_display());
  std::int32_t ox = round_saturated<std::int32_t>(chosen->lx);
  std::int32_t oy = round_saturated<std::int32_t>(chosen->ly);
  std::int64_t W = layer.width(chosen->handle).value_or(0);
  std::int64_t H = layer.height(chosen->handle).value_or(0);
  // The size is read again here and may fail this time; the clamps below need W - 1 and H - 1 not
  // to be negative.
  if (W <= 0 || H <= 0) return std::unexpected(CaptureError::no_display());
  double s = chosen->s;
  // The subtraction is done in 64 bits, since the difference of two 32-bit coordinates may not fit
  // 32.
  auto ax = round_saturated<std::int64_t>(static_cast<double>(std::int64_t{x} - ox) * s);
  auto ay = round_saturated<std::int64_t>(static_cast<double>(std::int64_t{y} - oy) * s);
  std::int64_t rx = std::clamp<std::int64_t>(ax, 0, W - 1);
  std::int64_t ry = std::clamp<std::int64_t>(ay, 0, H - 1);
  // Trims the region at the far edge but leaves at least one pixel. Example: on a display 1920
  // wide with scale 1.5, an offset of 1150 and a width of 200 give rx 1725 and a scaled width of
  // 300, which is cut to 195.
  std::int64_t rw = std::max<std::int64_t>(std::min(round_saturated<std::int64_t>(w * s), W - rx), 1);
  std::int64_t rh = std::max<std::int64_t>(std::min(round_saturated<std::int64_t>(h * s), H - ry), 1);
  constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  auto crx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rx, 0, kU32Max));
  auto cry = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ry, 0, kU32Max));
  auto crw = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rw, 0, kU32Max));
  auto crh = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rh, 0, kU32Max));
  // StillMonitors refuses an empty rectangle or one crossing the display's edge; the limits
  // applied above keep the request inside.
  auto image = layer.capture_region(chosen->handle, crx, cry, crw, crh);
  if (!image) {
    return report_capture_failure("windows_capture_region", "capture region (" + std::to_string(crx) + "," +
                                                                std::to_string(cry) + " " + std::to_string(crw) + "x" +
                                                                std::to_string(crh) + "): " + image.error());
  }
  return encode_webp_lossless(image->rgba.data(), image->rgba.size(), image->width, image->height);
}

CaptureResult<WebpBytes> grab_region_image(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  // While a region selection shows its still, the region is cut from what
  // the screen showed before the overlays came, never from the overlays.
  if (auto still = selection_still()) {
    // The layer shares ownership of the still until the encode is done, so the selection may close
    // or be replaced meanwhile without freeing the pixels being cut.
    StillMonitors layer(std::move(still));
    return grab_region_image(layer, x, y, w, h);
  }
  return on_default_display<WebpBytes>(
      "list monitors", "windows_capture_region_monitor_all",
      [&](display::X11Display& layer) { return grab_region_image(layer, x, y, w, h); });
}

// A listed window is grabbed by the layer, and a failure there is final and carries `failure_tag`.
// Only a window missing from the list goes on to the device-context steps, which report under
// their own tags.
CaptureResult<RgbaImage> grab_window_pixels(display::WindowLayer& layer, std::uint32_t window_id,
                                            std::string_view failure_tag) {
  auto listed = layer.capturable_windows();
  if (!listed) {
    return report_capture_failure("windows_capture_list_windows", step_error("list windows", listed.error()));
  }
  for (display::WindowHandle h : *listed) {
    if (low32(h) != window_id) continue;
    auto image = layer.capture_window(h);
    if (!image) {
      return report_capture_failure(failure_tag,
                                    "capture window (hwnd=" + std::to_string(window_id) + "): " + image.error());
    }
    return std::move(*image);
  }

  // Not a window the layer grabs: the device-context road.
  display::WindowHandle window = window_id;
  std::string suffix = hwnd_suffix(window_id);
  auto bounds = window_frame_bounds(layer, window);
  if (!bounds) return report_capture_failure("windows_capture_raw_bounds", "window bounds unavailable" + suffix);
  // Widened before subtracting, as the distance between two 32-bit edges can exceed 32 bits.
  // Inverted bounds come out negative and are turned away with the empty ones.
  std::int64_t w = std::int64_t{bounds->right} - bounds->left;
  std::int64_t h = std::int64_t{bounds->bottom} - bounds->top;
  if (w <= 0 || h <= 0) return report_capture_failure("windows_capture_raw_bounds", "empty window bounds" + suffix);
  // The pixel buffer's size must fit the 32-bit size of the bitmap header.
  if (w * kRgbaPixel_bytes * h > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return report_capture_failure("windows_capture_raw_bitmap", "window too large for a bitmap" + suffix);
  }
  // With both sides at least 1 and w × 4 × h within 32 bits, neither side can exceed
  // 1,073,741,823, so the casts lose nothing.
  auto width = static_cast<std::int32_t>(w);
  auto height = static_cast<std::int32_t>(h);

  // Declared in creation order, so they are released in the reverse: the
  // selection first, then the bitmap, the memory context, the window context.
  auto window_dc = layer.get_window_dc(window);
  if (!window_dc) return report_capture_failure("windows_capture_raw_dc", "GetWindowDC failed" + suffix);
  auto memory_dc = layer.create_compatible_dc(*window_dc);
  if (!memory_dc) return report_capture_failure("windows_capture_raw_dc", "CreateCompatibleDC failed" + suffix);
  auto bitmap = layer.create_compatible_bitmap(*window_dc, width, height);
  if (!bitmap) return report_capture_failure("windows_capture_raw_bitmap", "CreateCompatibleBitmap failed" + suffix);
  std::vector<std::uint8_t> pixels;
  std::int32_t lines = 0;
  {
    auto selection = layer.select_object(*memory_dc, *bitmap);
    // Each way of drawing is tried only if the one before reports failure, ending with a plain
    // copy from the window's own context.
    bool rendered = layer.print_window(window, *memory_dc, display::kPrintRenderFullContent) ||
                    layer.print_window(window, *memory_dc, 0) ||
                    layer.print_window(window, *memory_dc, display::kPrintOwnAreaOnly) ||
                    layer.bit_blt(*memory_dc, width, height, *window_dc);
    if (!rendered) {
      // Released by hand before the failure is reported, in the order the declarations above call
      // for; the bitmap must leave the memory context before it is deleted.
      selection.reset();
      bitmap.reset();
      memory_dc.reset();
      window_dc.reset();
      return report_capture_failure("windows_capture_raw_print", "PrintWindow/BitBlt failed" + suffix);
    }
    // Zeroed first, so rows that get_dibits does not write have defined contents.
    pixels.assign(static_cast<std::size_t>(w * kRgbaPixel_bytes * h), 0);
    lines = layer.get_dibits(*memory_dc, *bitmap, height, pixels.data());
  }
  bitmap.reset();
  memory_dc.reset();
  window_dc.reset();
  if (lines == 0) return report_capture_failure("windows_capture_raw_pixels", "GetDIBits failed" + suffix);
  // Rows of 4-byte pixels already end on the 4-byte boundary that bitmap rows are aligned to, so
  // the stride has no padding.
  std::size_t stride = static_cast<std::size_t>(w) * kRgbaPixel_bytes;
  auto rgba =
      bgra_to_rgba(pixels.data(), pixels.size(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), stride);
  if (rgba.size() < static_cast<std::size_t>(w * h * kRgbaPixel_bytes)) {
    return report_capture_failure("windows_capture_raw_buffer", "RGBA buffer size mismatch" + suffix);
  }
  return RgbaImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(rgba)};
}

CaptureResult<WebpBytes> grab_window_image(display::WindowLayer& layer, std::uint32_t window_id) {
  auto image = grab_window_pixels(layer, window_id, "windows_capture_window_image");
  if (!image) return std::unexpected(image.error());
  return encode_webp(image->rgba.data(), image->rgba.size(), image->width, image->height, kScreenshotQuality);
}

// The step name and tag are those grab_window_pixels gives a failed window listing; keep them the
// same in both places.
CaptureResult<WebpBytes> grab_window_image(std::uint32_t window_id) {
  return on_default_display<WebpBytes>("list windows", "windows_capture_list_windows",
                                       [&](display::X11Display& layer) { return grab_window_image(layer, window_id); });
}

// Limits the longer side to `max_dim` and keeps the proportions; a window that already fits is
// encoded at its own size, never enlarged. Example: 1920x1080 with a limit of 320 gives q = 1/6
// and 320x180.
CaptureResult<WebpBytes> grab_window_thumbnail(display::WindowLayer& layer, std::uint32_t window_id,
                                               std::uint32_t max_dim) {
  auto image = grab_window_pixels(layer, window_id, "windows_capture_thumb_image");
  if (!image) return std::unexpected(image.error());
  std::uint32_t m = std::max(image->width, image->height);
  if (m == 0) m = 1;
  if (m <= max_dim) {
    return encode_webp(image->rgba.data(), image->rgba.size(), image->width, image->height, kThumbnailQuality);
  }
  double q = static_cast<double>(max_dim) / m;
  // The lower limit of 1 keeps very narrow windows visible: 4000x3 with a limit of 320 has q =
  // 0.08, and its height of 0.24 would round to 0. A `max_dim` of 0 ends as a single pixel.
  std::uint32_t nw = std::max<std::uint32_t>(round_saturated<std::uint32_t>(image->width * q), 1);
  std::uint32_t nh = std::max<std::uint32_t>(round_saturated<std::uint32_t>(image->height * q), 1);
  std::uint64_t needed = std::uint64_t{image->width} * kRgbaPixel_bytes * image->height;
  // resize_triangle reads by the stated dimensions without looking at the buffer's length, so a
  // short buffer has to be stopped here. The unscaled path above relies on the encoder's own
  // length check.
  if (image->rgba.size() < needed) {
    return report_capture_failure("windows_capture_thumb_buffer", "rgba buffer size mismatch");
  }
  RgbaImage small = resize_triangle(*image, nw, nh);
  return encode_webp(small.rgba.data(), small.rgba.size(), small.width, small.height, kThumbnailQuality);
}

CaptureResult<WebpBytes> grab_window_thumbnail(std::uint32_t window_id, std::uint32_t max_dim) {
  return on_default_display<WebpBytes>("list windows", "windows_capture_list_windows", [&](display::X11Display& layer) {
    return grab_window_thumbnail(layer, window_id, max_dim);
  });
}

}  // namespace zuvor::capture
