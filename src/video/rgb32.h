// Row layout of decoded RGB32 pictures: which stride a buffer's rows are
// stored at, and repacking them top-down without gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zuvor::video {

struct Rgb32Layout {
  std::size_t stride = 0;  // bytes from one stored row to the next
  bool bottom_up = false;  // the last picture row is stored first
};

// The layout of a buffer of `length` bytes holding height rows of width
// 4-byte pixels. `stride` is the reader's default stride when it reports one
// (negative: bottom-up rows). A buffer whose rows are padded to a height that
// is a multiple of 16 is recognised by its length. Nothing when no layout
// fits the buffer.
std::optional<Rgb32Layout> choose_rgb32_stride(std::uint32_t width, std::uint32_t height, std::size_t length,
                                               std::optional<std::int32_t> stride);

// The rows top-down and end to end (width x 4 x height bytes), or nothing
// when the buffer is too short for the layout.
std::optional<std::vector<std::uint8_t>> rgb32_to_rgba(const std::uint8_t* pixels, std::size_t length,
                                                       std::uint32_t width, std::uint32_t height, std::size_t stride,
                                                       bool bottom_up);

}  // namespace zuvor::video
