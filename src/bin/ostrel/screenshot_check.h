// The screenshot file test: the encoded image is written as an artifact,
// decoded again as a still WebP and, when asked, shown not to be one flat
// colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "support/json.h"
#include "support/result.h"

namespace zuvor::ostrel {

// The sampling looks at this many pixels after the first, so a huge picture
// costs no more than a small one; the top rows of a real desktop already
// differ (window borders, text, the root pattern).
inline constexpr std::size_t kUniformitySamplePixels = 20'000;

inline constexpr std::string_view kDecodeWebpFailed = "decode webp failed";
inline constexpr std::string_view kFlatColourError = "captured image appears to be a single flat color";

// Whether some pixel among the first `kUniformitySamplePixels` after pixel 0
// differs from pixel 0 in any of its `bytes_per_pixel` bytes.
bool has_non_uniform_pixels(std::span<const std::uint8_t> pixels, std::size_t bytes_per_pixel);

// Writes `image` to `path` and tests it. The result is {"height",
// "non_uniform_pixels", "path", "size_bytes", "width"}, or "write PATH:
// ...", "decode webp failed" or the flat-colour text. A written file stays
// whatever the outcome.
Result<Json> check_screenshot_file(std::span<const std::uint8_t> image, const std::filesystem::path& path,
                                   bool require_non_uniform);

}  // namespace zuvor::ostrel
