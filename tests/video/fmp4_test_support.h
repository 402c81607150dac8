// A captured frame made of synthetic pixels, for tests of the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/media_test_util.h"
#include "video/fmp4_writer.h"

namespace zuvor::testing {

class SyntheticFrame : public video::CapturedFrameSource {
 public:
  SyntheticFrame(std::uint32_t width, std::uint32_t height, std::uint32_t seed, std::int64_t time)
      : width_(width), height_(height), time_(time), pixels_(test_picture(width, height, seed)) {}

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  Result<std::int64_t> system_relative_time() const override { return time_; }
  Result<video::FrameImage> read_back() const override {
    // The image points into this frame's own pixels, so the frame must outlive it.
    return video::FrameImage{pixels_.data(), width_ * 4, width_, height_};
  }
  Result<video::FrameImage> read_back_box(std::uint32_t x, std::uint32_t y, std::uint32_t right,
                                          std::uint32_t bottom) const override {
    last_box = {x, y, right, bottom};
    // The pointer moves to the box's first pixel while the stride stays that of the full frame, so
    // a reader steps over the pixels outside the box. For a 64 wide frame and a box at 48,40 the
    // offset is (40 * 64 + 48) * 4 = 10432 bytes.
    return video::FrameImage{pixels_.data() + (std::size_t{y} * width_ + x) * 4, width_ * 4, right - x, bottom - y};
  }

  // Mutable because read_back_box is const; holds left, top, right and bottom of the latest box
  // read.
  mutable std::vector<std::uint32_t> last_box;

 private:
  std::uint32_t width_, height_;
  std::int64_t time_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace zuvor::testing
