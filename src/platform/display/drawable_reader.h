// Reads rectangles of a window or pixmap into memory as BGRX pixels.
//
// The reader keeps one MIT-SHM segment and reuses it for every read, growing
// it only when a larger rectangle is asked for: a recording reads the same
// monitor thirty times a second, and a fresh 8 MB segment per frame would
// cost more than the grab. Where shared memory is unavailable (no MIT-SHM,
// a remote server, or turned off) it reads with a plain GetImage.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "platform/display/connection.h"

namespace zuvor::platform::display {

// Pixels valid until the next read on the same reader: rows top to bottom,
// `stride` bytes apart, each pixel the bytes B, G, R, X.
struct BgrxView {
  const std::uint8_t* data = nullptr;
  std::uint32_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class DrawableReader {
 public:
  // `conn` must outlive the reader.
  explicit DrawableReader(XConnection& conn, bool allow_shm = true);
  DrawableReader(const DrawableReader&) = delete;
  DrawableReader& operator=(const DrawableReader&) = delete;
  ~DrawableReader();

  // Reads (x, y, width, height) of `drawable`, which must have depth 24 or 32
  // and lie wholly inside it.
  Result<BgrxView> read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width,
                        std::uint16_t height);

  // Whether reads go through shared memory (false before the first read
  // when shm is unavailable, or after shm failed once).
  bool uses_shm() const { return shm_allowed_; }

 private:
  Status ensure_segment(std::size_t bytes);
  void release_segment();
  Result<BgrxView> read_shm(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width,
                            std::uint16_t height);
  Result<BgrxView> read_plain(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width,
                              std::uint16_t height);

  XConnection& conn_;
  bool shm_allowed_;
  std::uint32_t segment_ = 0;  // xcb shm segment id, 0 when none is attached
  int shm_id_ = -1;
  std::uint8_t* shm_data_ = nullptr;
  std::size_t shm_size_ = 0;
  std::vector<std::uint8_t> plain_;  // pixels of the last plain read
};

// Copies a BGRX view into tightly packed RGBA rows with alpha 255: the fourth
// byte of a depth-24 image is padding, so screenshots are opaque.
std::vector<std::uint8_t> bgrx_to_opaque_rgba(const BgrxView& view);
// The same into `out`, resized to the view (its memory kept when it fits).
void bgrx_to_opaque_rgba(const BgrxView& view, std::vector<std::uint8_t>& out);

}  // namespace zuvor::platform::display
