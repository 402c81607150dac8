#include "video/rgb32.h"

#include <cstring>

namespace zuvor::video {
namespace {

// Decoders store pictures in whole macroblock rows, so a buffer may hold a
// height rounded up to this many rows.
constexpr std::uint64_t kMacroblockRows = 16;
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// A stride read from the length: rows of length / rows bytes, when that
// divides evenly, holds a row and is a whole number of pixels.
std::optional<std::uint64_t> even_stride(std::uint64_t length, std::uint64_t rows, std::uint64_t row) {
  if (rows == 0 || length % rows != 0) return std::nullopt;
  const std::uint64_t stride = length / rows;
  if (stride < row || stride % 4 != 0) return std::nullopt;
  return stride;
}

}  // namespace

std::optional<Rgb32Layout> choose_rgb32_stride(std::uint32_t width, std::uint32_t height, std::size_t length,
                                               std::optional<std::int32_t> stride) {
  // A 32-bit width keeps width x 4 far from overflowing 64 bits.
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint64_t row = std::uint64_t{width} * 4;
  const std::uint64_t len = length;
  const std::uint64_t q = len / height;
  const std::uint64_t padded_height = (std::uint64_t{height} + kMacroblockRows - 1) / kMacroblockRows * kMacroblockRows;
  std::optional<std::uint64_t> guess = even_stride(len, height, row);
  if (!guess) guess = even_stride(len, padded_height, row);

  Rgb32Layout layout;
  if (stride && *stride != 0) {
    const std::uint64_t magnitude = *stride < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{*stride})
                                                : static_cast<std::uint64_t>(*stride);
    auto span = checked_mul(magnitude, height);
    if (!span) return std::nullopt;
    layout.stride = magnitude;
    // A reader may report the unpadded stride for a buffer that holds padded
    // rows; the length tells.
    if (guess && *guess > magnitude && *span != len) layout.stride = *guess;
    layout.bottom_up = *stride < 0;
  } else {
    layout.stride = guess.value_or(q);
  }
  if (layout.stride < row) return std::nullopt;
  auto span = checked_mul(layout.stride, height);
  if (!span || *span > len) return std::nullopt;
  return layout;
}

std::optional<std::vector<std::uint8_t>> rgb32_to_rgba(const std::uint8_t* pixels, std::size_t length,
                                                       std::uint32_t width, std::uint32_t height, std::size_t stride,
                                                       bool bottom_up) {
  const std::uint64_t row = std::uint64_t{width} * 4;
  if (stride < row) return std::nullopt;
  auto span = checked_mul(stride, height);
  if (!span || *span > length) return std::nullopt;
  auto total = checked_mul(row, height);
  if (!total) return std::nullopt;
  std::vector<std::uint8_t> out(*total);
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::uint64_t source_row = bottom_up ? std::uint64_t{height} - 1 - i : i;
    std::memcpy(out.data() + i * row, pixels + source_row * stride, row);
  }
  return out;
}

}  // namespace zuvor::video
