// Decodes the WebP images the capture code makes, for checks on their pixels.
#pragma once

#include <webp/decode.h>

#include <cstdint>
#include <vector>

#include "capture/screenshots.h"

namespace zuvor::capture::testing {

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

inline Decoded decode(const WebpBytes& bytes) {
  Decoded d;
  std::uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &d.width, &d.height);
  if (pixels != nullptr) {
    d.rgba.assign(pixels, pixels + std::size_t(d.width) * d.height * 4);
    WebPFree(pixels);
  }
  return d;
}

}  // namespace zuvor::capture::testing
