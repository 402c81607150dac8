/*
 * Fetches pixels from the X server by one of two paths and hands back a view into memory the
 * reader owns. A read tries the shared segment first, creating or growing it as needed, and drops
 * to plain GetImage for good once setting up that segment fails. Both paths check the server's
 * pixel layout from the depth in the reply before giving out a view. The view has to be used or
 * converted to RGBA before the next read, which may overwrite or free the memory behind it.
 */
#include "platform/display/drawable_reader.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace zuvor::platform::display {

namespace {

constexpr std::uint32_t kBytesPerPixel = 4;
// Plane mask with every bit set, so the server zeroes no bit of the pixels.
constexpr std::uint32_t kAllPlanes = ~0u;

// The server's pixel layout for `depth` must be 32 bits per pixel, least
// significant byte first: what every little-endian X server uses for depth
// 24 and 32, and what the BGRX view promises.
Status check_pixel_format(XConnection& conn, std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(conn.get());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return fail("pixel format", "server image byte order is MSB first");
  }
  // Depth counts the meaningful bits and bits_per_pixel the storage, so they can differ: depth 24
  // passes when it is stored in 32 bits.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) {
      if (it.data->bits_per_pixel != 32) {
        return fail("pixel format", "depth " + std::to_string(depth) + " uses " +
                                        std::to_string(it.data->bits_per_pixel) + " bits per pixel");
      }
      return {};
    }
  }
  return fail("pixel format", "no pixmap format for depth " + std::to_string(depth));
}

}  // namespace

DrawableReader::DrawableReader(XConnection& conn, bool allow_shm)
    : conn_(conn), shm_allowed_(allow_shm && conn.has_extension(&xcb_shm_id)) {}

DrawableReader::~DrawableReader() { release_segment(); }

// Works from any half-built state, since each part is released only if it is set. After a refused
// attach segment_ is still 0, so just the local mapping goes. The flush sends the detach now;
// otherwise it would sit in xcb's buffer and the server would keep the memory alive.
void DrawableReader::release_segment() {
  if (segment_ != 0) {
    xcb_shm_detach(conn_.get(), segment_);
    xcb_flush(conn_.get());
    segment_ = 0;
  }
  if (shm_data_ != nullptr) {
    shmdt(shm_data_);
    shm_data_ = nullptr;
  }
  shm_size_ = 0;
  shm_id_ = -1;
}

Status DrawableReader::ensure_segment(std::size_t bytes) {
  // The segment grows but does not shrink: after a 1920x1080 read (8,294,400 bytes), an 800x600
  // read (1,920,000 bytes) uses the same one.
  if (segment_ != 0 && shm_size_ >= bytes) return {};
  release_segment();
  shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_id_ < 0) return fail("shmget", std::strerror(errno));
  void* data = shmat(shm_id_, nullptr, 0);
  if (data == reinterpret_cast<void*>(-1)) {
    // Saved first, because shmctl may overwrite errno before the message is built.
    int err = errno;
    shmctl(shm_id_, IPC_RMID, nullptr);
    shm_id_ = -1;
    return fail("shmat", std::strerror(err));
  }
  shm_data_ = static_cast<std::uint8_t*>(data);
  shm_size_ = bytes;
  std::uint32_t seg = xcb_generate_id(conn_.get());
  // The checked attach waits for the server's answer, which must come before the removal below:
  // once a segment is marked for removal, another process may be unable to attach it by id.
  auto attached = check_request(conn_.get(), xcb_shm_attach_checked(conn_.get(), seg, shm_id_, 0), "shm attach");
  // Marked for removal at once: the segment then goes away with the last
  // detach, even if this process dies.
  shmctl(shm_id_, IPC_RMID, nullptr);
  if (!attached) {
    release_segment();
    return fail(attached.error());
  }
  segment_ = seg;
  return {};
}

Result<BgrxView> DrawableReader::read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width,
                                      std::uint16_t height) {
  if (width == 0 || height == 0) return fail("read pixels", "empty rectangle");
  if (shm_allowed_) {
    auto view = read_shm(drawable, x, y, width, height);
    if (view) return view;
    // On a broken connection the plain path would fail as well, so the first error is returned and
    // shm stays enabled.
    if (!conn_.healthy()) return view;
    // A server that refuses the segment (a remote display) refuses it every
    // time: read plainly from now on. A bad drawable fails the plain read the
    // same way, so the error text stays the server's.
    if (view.error().starts_with("shm")) {
      std::cerr << "[display] shared memory unavailable, reading with GetImage: " << view.error() << "\n";
      shm_allowed_ = false;
      release_segment();
    } else {
      return view;
    }
  }
  return read_plain(drawable, x, y, width, height);
}

Result<BgrxView> DrawableReader::read_shm(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width,
                                          std::uint16_t height) {
  std::size_t bytes = std::size_t{width} * height * kBytesPerPixel;
  if (auto ok = ensure_segment(bytes); !ok) return fail(ok.error());
  auto cookie =
      xcb_shm_get_image(conn_.get(), drawable, x, y, width, height, kAllPlanes, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(conn_.get(), cookie, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  // The reply carries only facts about the image; the pixels are already in the segment at offset
  // 0 when it arrives.
  if (!reply) return fail("get image", x_error_text(error.get()));
  if (auto ok = check_pixel_format(conn_, reply->depth); !ok) return fail(ok.error());
  return BgrxView{shm_data_, std::uint32_t{width} * kBytesPerPixel, width, height};
}

Result<BgrxView> DrawableReader::read_plain(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                            std::uint16_t width, std::uint16_t height) {
  auto cookie = xcb_get_image(conn_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, kAllPlanes);
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(conn_.get(), cookie, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (!reply) return fail("get image", x_error_text(error.get()));
  if (auto ok = check_pixel_format(conn_, reply->depth); !ok) return fail(ok.error());
  std::size_t bytes = std::size_t{width} * height * kBytesPerPixel;
  // Rows of 32-bit pixels need no padding, because X pads scanlines to 32 bits at most. Width × 4
  // is thus the exact stride, and the copy below needs at least this many bytes.
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
    return fail("get image", "short reply");
  }
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  // Copied into the reader because the reply is freed on return, while the view must last until
  // the next read.
  plain_.assign(data, data + bytes);
  return BgrxView{plain_.data(), std::uint32_t{width} * kBytesPerPixel, width, height};
}

std::vector<std::uint8_t> bgrx_to_opaque_rgba(const BgrxView& view) {
  std::vector<std::uint8_t> out;
  bgrx_to_opaque_rgba(view, out);
  return out;
}

void bgrx_to_opaque_rgba(const BgrxView& view, std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{view.width} * view.height * kBytesPerPixel);
  std::uint8_t* dst = out.data();
  for (std::uint32_t row = 0; row < view.height; ++row) {
    const std::uint8_t* src = view.data + std::size_t{row} * view.stride;
    for (std::uint32_t col = 0; col < view.width; ++col, src += 4, dst += 4) {
      // Swaps red and blue: the bytes 10, 20, 30, 0 come out as 30, 20, 10, 255.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 255;
    }
  }
}

}  // namespace zuvor::platform::display
