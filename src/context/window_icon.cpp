#include <png.h>

#include <algorithm>
#include <array>
#include <string>

#include "context/app_context.h"

namespace zuvor::context {

namespace detail {
// Generated from src/context/icons (icon-<size>.png).
EmbeddedAssetTable window_icon_assets();
}  // namespace detail

namespace {

// The sizes the icon is drawn in, in the order the program's icon lists them.
constexpr std::array<int, 6> kIconSizes_px = {32, 16, 24, 48, 64, 256};
// What a window icon is when the system reports no size.
constexpr int kFallbackIconSize_px = 32;

Result<WindowIcon> decode_png(const AssetBytes& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return fail("decode window icon", image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  WindowIcon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("decode window icon", message);
  }
  return icon;
}

// Box filter down, nearest pixel up; keeps the alpha of the source.
WindowIcon scale(const WindowIcon& source, std::uint32_t size) {
  WindowIcon out;
  out.width = size;
  out.height = size;
  out.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    std::uint32_t y0 = y * source.height / size;
    std::uint32_t y1 = std::max(y0 + 1, (y + 1) * source.height / size);
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint32_t x0 = x * source.width / size;
      std::uint32_t x1 = std::max(x0 + 1, (x + 1) * source.width / size);
      std::array<std::uint64_t, 4> sum{};
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          const auto* p = &source.rgba[(static_cast<std::size_t>(sy) * source.width + sx) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const std::uint64_t count = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      auto* q = &out.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

}  // namespace

Result<WindowIcon> load_default_window_icon(int system_icon_size) {
  const int size = system_icon_size < 1 ? kFallbackIconSize_px : system_icon_size;
  // The drawing made for this size, else the smallest larger one, else the
  // largest there is.
  std::array<int, 6> sizes = kIconSizes_px;
  std::sort(sizes.begin(), sizes.end());
  int pick = sizes.back();
  for (int candidate : sizes) {
    if (candidate >= size) {
      pick = candidate;
      break;
    }
  }
  const auto table = detail::window_icon_assets();
  const std::string key = "/icon-" + std::to_string(pick) + ".png";
  auto bytes = table.get(key);
  if (!bytes) return fail("load window icon", bytes.error());
  if (!*bytes) return fail("load window icon", "no " + key);
  auto icon = decode_png(**bytes);
  if (!icon) return fail(icon.error());
  if (icon->width != icon->height) return fail("load window icon", key + " is not square");
  if (icon->width == static_cast<std::uint32_t>(size)) return icon;
  return scale(*icon, static_cast<std::uint32_t>(size));
}

}  // namespace zuvor::context
