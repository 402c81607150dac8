/*
 * Turns raw RGBA bytes, encoded image data, files and pixbufs into one form, tightly packed 8-bit
 * RGBA, and keeps the results by owner and id. A file is read and passed to the decoder, whose
 * pixbuf then goes through the same checks as a pixbuf given directly. Sizes are tested against
 * shared limits before pixels are copied, and failures come back as results with a text. The store
 * shares one id counter among its owners, and an image can be reached only with the owner it was
 * added under.
 */
#include "platform/shell/plugins/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>

#include "support/file_io.h"

namespace zuvor::shell::plugins {
namespace {

// Callers pass values of at most 32 bits, so the 64-bit product cannot overflow. Zero on either
// side is refused.
bool within_limits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide_px && height <= kMaxImageSide_px &&
         width * height <= kMaxImagePixels;
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The decoder's result as RGBA rows without padding.
RgbaImage from_pixbuf(GdkPixbuf* pixbuf) {
  // Either branch leaves one reference owned here, released at the end. Added alpha is fully
  // opaque, as no colour is made transparent.
  GdkPixbuf* with_alpha = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                           : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha));
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
  // A pixbuf row may be padded, so its stride can exceed this. At width 3 a row is 12 bytes, and
  // only those are copied from each stride.
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  image.rgba.resize(row * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(image.rgba.data() + y * row, pixels + static_cast<std::size_t>(y) * stride, row);
  }
  g_object_unref(with_alpha);
  return image;
}

// Carries the announced size out of the loader's signal handler, which cannot return a result
// itself.
struct SizeCheck {
  bool too_large = false;
  int width = 0;
  int height = 0;
};

}  // namespace

Result<RgbaImage> image_from_rgba(Bytes rgba, std::uint32_t width, std::uint32_t height) {
  // Checked before the byte count, so the product below is formed only for sizes within the
  // limits.
  if (!within_limits(width, height)) return fail("image", "size " + size_text(width, height) + " is out of range");
  // Widened before multiplying, so the product is not cut to 32 bits. A size of 2x3 expects 24
  // bytes.
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * height * 4;
  if (rgba.size() != expected) {
    return fail("image", "expected " + std::to_string(expected) + " RGBA bytes for " + size_text(width, height) +
                             ", got " + std::to_string(rgba.size()));
  }
  return RgbaImage{width, height, std::move(rgba)};
}

Result<RgbaImage> decode_image(const Bytes& encoded) {
  if (encoded.empty()) return fail("decode image", "no bytes");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // An image that announces a size beyond the limits is asked for at size
  // zero, which stops the decoders before they allocate its pixels: its
  // header alone cannot make the decoder take gigabytes.
  SizeCheck check;
  g_signal_connect(
      loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
        auto* c = static_cast<SizeCheck*>(data);
        c->width = w;
        c->height = h;
        // The signs are tested first, because a negative int cast to unsigned would turn into a
        // huge number.
        if (w <= 0 || h <= 0 || !within_limits(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
          c->too_large = true;
          gdk_pixbuf_loader_set_size(l, 0, 0);
        }
      }),
      &check);
  GError* error = nullptr;
  gboolean written = gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), &error);
  // A loader has to be closed before its last reference goes, even after a failed write. After
  // such a failure `error` is already set, and a GError must not be overwritten, so close gets
  // null.
  gboolean closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  Result<RgbaImage> result = fail("decode image", "no image");
  // Tested first, because stopping the decoder can make write or close fail too, and the size is
  // the clearer reason.
  if (check.too_large) {
    result = fail("decode image", "size " +
                                      size_text(static_cast<std::uint64_t>(std::max(check.width, 0)),
                                                static_cast<std::uint64_t>(std::max(check.height, 0))) +
                                      " is out of range");
  } else if (!written || !closed) {
    result = fail("decode image", error != nullptr ? error->message : "unknown format");
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    // The loader owns this pixbuf, so its pixels are copied out before the loader is released
    // below.
    result = image_from_pixbuf(pixbuf);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
  return result;
}

Result<RgbaImage> image_from_pixbuf(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width <= 0 || height <= 0 ||
      !within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    return fail("image", "size " +
                             size_text(static_cast<std::uint64_t>(std::max(width, 0)),
                                       static_cast<std::uint64_t>(std::max(height, 0))) +
                             " is out of range");
  }
  // from_pixbuf copies four bytes for each pixel, which holds only for 8-bit RGB with alpha.
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return fail("image", "not 8-bit RGB pixels");
  }
  return from_pixbuf(pixbuf);
}

Result<RgbaImage> load_image_file(const std::filesystem::path& path) {
  // The cap applies to the encoded file; the size of the decoded image is limited separately in
  // decode_image.
  auto bytes = read_file_bytes(path, kMaxEncodedImage_bytes);
  if (!bytes) return fail("read " + path.string(), bytes.error().text);
  return decode_image(*bytes);
}

Result<std::uint32_t> ImageResources::add(const std::string& owner, RgbaImage image) {
  auto& mine = by_owner_[owner];
  // The limit is counted for each owner, and a refused image uses up no id.
  if (mine.size() >= kMaxPerWindow) {
    return fail("image", "this window holds " + std::to_string(kMaxPerWindow) + " images; close some first");
  }
  // The counter is shared by all owners and does not go back when images are closed.
  const std::uint32_t id = next_++;
  mine.emplace(id, std::move(image));
  return id;
}

// Returns a pointer into the store, or null for an unknown owner or id. It must not be used after
// `close` or `drop_owner` has removed the image.
const RgbaImage* ImageResources::find(const std::string& owner, std::uint32_t id) const {
  auto mine = by_owner_.find(owner);
  if (mine == by_owner_.end()) return nullptr;
  auto found = mine->second.find(id);
  return found == mine->second.end() ? nullptr : &found->second;
}

bool ImageResources::close(const std::string& owner, std::uint32_t id) {
  auto mine = by_owner_.find(owner);
  if (mine == by_owner_.end()) return false;
  // False when there was nothing to erase, which is how a second close of the same id shows.
  return mine->second.erase(id) > 0;
}

// Frees all images of an owner at once; an owner without any is no error.
void ImageResources::drop_owner(const std::string& owner) { by_owner_.erase(owner); }

std::size_t ImageResources::count(const std::string& owner) const {
  auto mine = by_owner_.find(owner);
  return mine == by_owner_.end() ? 0 : mine->second.size();
}

}  // namespace zuvor::shell::plugins
