// Images the pages hold through the image set: RGBA pixels made from raw
// pixels, from encoded bytes (PNG, JPEG, GIF, ICO, ... through gdk-pixbuf)
// or from a file, kept in a table of resources that the page names by id and
// closes when done. Every resource belongs to the window whose page made it;
// another window's page cannot reach it, and it goes when its window closes.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/invoke.h"
#include "support/result.h"

namespace zuvor::shell::plugins {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;  // rows of width * 4 bytes, top row first
};

// Far beyond any screen or photo the pages handle (eight 4K screens side by
// side), small enough that one image cannot take the memory of the machine.
inline constexpr std::uint32_t kMaxImageSide_px = 32768;
inline constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;
// Encoded files larger than this are no image a page shows.
inline constexpr std::uint64_t kMaxEncodedImage_bytes = 256ull << 20;

// The pixels as given; error when their count is not width * height * 4 or
// the size is beyond the limits.
Result<RgbaImage> image_from_rgba(Bytes rgba, std::uint32_t width, std::uint32_t height);
// Decodes one image; errors name the decoder's complaint.
Result<RgbaImage> decode_image(const Bytes& encoded);
// A decoded image's pixels (an alpha channel added when it has none);
// error when the size is beyond the limits.
Result<RgbaImage> image_from_pixbuf(GdkPixbuf* pixbuf);
// A local regular file, decoded.
Result<RgbaImage> load_image_file(const std::filesystem::path& path);

class ImageResources {
 public:
  // A page that never closes what it reads leaks no more than this many
  // images per window; the pages hold one or two at a time.
  static constexpr std::size_t kMaxPerWindow = 64;

  // The new resource's id (ids start at 1 and are never reused).
  Result<std::uint32_t> add(const std::string& owner, RgbaImage image);
  // Null when the window has no resource of that id.
  const RgbaImage* find(const std::string& owner, std::uint32_t id) const;
  // False when the window has no resource of that id.
  bool close(const std::string& owner, std::uint32_t id);
  void drop_owner(const std::string& owner);
  std::size_t count(const std::string& owner) const;

 private:
  std::uint32_t next_ = 1;
  std::map<std::string, std::map<std::uint32_t, RgbaImage>, std::less<>> by_owner_;
};

}  // namespace zuvor::shell::plugins
