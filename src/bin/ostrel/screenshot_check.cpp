/*
 * Tests one encoded screenshot by writing it to disk, decoding it with libwebp and sampling the
 * pixels. check_screenshot_file does this in order and stops at the first failure;
 * has_non_uniform_pixels gives it the flat-colour answer. The caller gets JSON details with the
 * size found in the image and compares that size with what it asked for.
 */
#include "bin/ostrel/screenshot_check.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "support/file_io.h"
#include "validation/check.h"
#include "validation/report_json.h"

namespace zuvor::ostrel {

namespace {

// The decoded buffer belongs to libwebp's allocator and has to be released with WebPFree, not
// delete.
struct WebpFree {
  void operator()(std::uint8_t* pixels) const { WebPFree(pixels); }
};
using WebpPixels = std::unique_ptr<std::uint8_t, WebpFree>;

constexpr std::size_t kRgbaPixel_bytes = 4;
constexpr std::size_t kRgbPixel_bytes = 3;

}  // namespace

bool has_non_uniform_pixels(std::span<const std::uint8_t> pixels, std::size_t bytes_per_pixel) {
  // The division drops an incomplete last pixel and needs a nonzero bytes_per_pixel. Fewer than
  // two pixels leave nothing to compare, so the answer is false.
  const std::size_t count = pixels.size() / bytes_per_pixel;
  if (count < 2) return false;
  // The last index is capped by the picture: 3 pixels give min(2, 20000) = 2, so pixels 1 and 2
  // are compared with pixel 0.
  const std::size_t last = std::min(count - 1, kUniformitySamplePixels);
  const std::uint8_t* first = pixels.data();
  for (std::size_t i = 1; i <= last; ++i) {
    if (std::memcmp(first, pixels.data() + i * bytes_per_pixel, bytes_per_pixel) != 0) return true;
  }
  return false;
}

Result<Json> check_screenshot_file(std::span<const std::uint8_t> image, const std::filesystem::path& path,
                                   bool require_non_uniform) {
  const std::string path_text = validation::path_text(path);
  std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  // Writing comes before decoding, so an image that fails the tests below is still there to look
  // at.
  if (auto written = write_file(path, bytes); !written) {
    return fail("write " + path_text, written.error());
  }

  WebPBitstreamFeatures features;
  if (WebPGetFeatures(image.data(), image.size(), &features) != VP8_STATUS_OK || features.has_animation != 0) {
    return fail(std::string(kDecodeWebpFailed));
  }
  const bool alpha = features.has_alpha != 0;
  // The pixel size must match the decoder chosen below, RGBA with 4 bytes or RGB with 3; otherwise
  // the length and the comparison step would be wrong.
  const std::size_t bytes_per_pixel = alpha ? kRgbaPixel_bytes : kRgbPixel_bytes;
  int width = 0;
  int height = 0;
  WebpPixels pixels(alpha ? WebPDecodeRGBA(image.data(), image.size(), &width, &height)
                          : WebPDecodeRGB(image.data(), image.size(), &width, &height));
  if (!pixels) return fail(std::string(kDecodeWebpFailed));
  const std::size_t length = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bytes_per_pixel;
  const bool non_uniform = has_non_uniform_pixels({pixels.get(), length}, bytes_per_pixel);
  // The sampling result is reported in either case but is an error only when the caller asks for
  // it.
  if (require_non_uniform && !non_uniform) return fail(std::string(kFlatColourError));

  Json details = Json::object();
  details["path"] = path_text;
  details["size_bytes"] = image.size();
  details["width"] = static_cast<std::uint32_t>(features.width);
  details["height"] = static_cast<std::uint32_t>(features.height);
  details["non_uniform_pixels"] = non_uniform;
  return details;
}

}  // namespace zuvor::ostrel
