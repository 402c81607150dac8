// The plugin sets' parts that need no display: path text, the folders the
// path set names, images and their resources, and the reading of arguments.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/shell/plugins/images.h"
#include "platform/shell/plugins/path_functions.h"
#include "platform/shell/plugins/plugin_call.h"
#include "support/test_env.h"

namespace zuvor::shell::plugins {
namespace {

using zuvor::testing::ScopedEnv;
using zuvor::testing::TempDir;

// One row of the table: a raw path and what each of the four functions must make of it.
// `normalized` is the only column where dots and doubled slashes are resolved.
struct PathCase {
  const char* path;
  const char* normalized;
  const char* dirname;
  const char* basename;
  // `nullopt` means no extension: a name's leading dot (`.profile`), a dot at its very end
  // (`name.`) and `..` give none. Only the part after the last dot counts, without the dot, so
  // `clip.tar.gz` gives `gz`.
  std::optional<std::string> extname;
};

// Dirname and basename cut the text as written: `/a/./b/../c/` normalizes to `/a/c/`, yet its
// dirname stays `/a/./b/..`. A `..` above the root vanishes, while one that leads a relative path
// is kept, so `../x/../../y` becomes `../../y`.
TEST(PathText, NormalizeDirnameBasenameExtname) {
  const PathCase cases[] = {
      {"/a/./b/../c/", "/a/c/", "/a/./b/..", "c", std::nullopt},
      {"a//b/c.txt", "a/b/c.txt", "a//b", "c.txt", "txt"},
      {"../x/../../y", "../../y", "../x/../..", "y", std::nullopt},
      {"/../a", "/a", "/..", "a", std::nullopt},
      {"", ".", ".", "", std::nullopt},
      {"/", "/", "/", "", std::nullopt},
      {"./", "./", ".", ".", std::nullopt},
      {"file", "file", ".", "file", std::nullopt},
      {"/home/u/.profile", "/home/u/.profile", "/home/u", ".profile", std::nullopt},
      {"/v/clip.tar.gz", "/v/clip.tar.gz", "/v", "clip.tar.gz", "gz"},
      {"/v/name.", "/v/name.", "/v", "name.", std::nullopt},
      {"//a//", "/a/", "/", "a", std::nullopt},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize_path(c.path), c.normalized);
    EXPECT_EQ(dirname_of(c.path), c.dirname);
    EXPECT_EQ(basename_of(c.path), c.basename);
    EXPECT_EQ(extname_of(c.path), c.extname);
  }
  EXPECT_EQ(basename_of("/a/app.conf", ".conf"), "app");
  EXPECT_EQ(basename_of("/a/.conf", ".conf"), ".conf");  // nothing would be left
  EXPECT_EQ(basename_of("/a/app.conf", ".txt"), "app.conf");
  EXPECT_TRUE(is_absolute_path("/x"));
  EXPECT_FALSE(is_absolute_path("x/y"));
}

TEST(PathText, JoinAndResolve) {
  // The empty part adds nothing, `../c` cancels `b`, and the slash that ends the last part
  // survives.
  EXPECT_EQ(join_paths({"/a", "b", "../c", "", "d/"}), "/a/c/d/");
  EXPECT_EQ(join_paths({}), ".");
  EXPECT_EQ(join_paths({"a", "/b"}), "a/b");  // a later absolute part is joined, not taken over
  // Here, unlike in a join, an absolute part starts over: `a` is dropped at `/b`, `c/..` cancels
  // itself, and the working folder is not used.
  EXPECT_EQ(resolve_paths({"a", "/b", "c/.."}, "/cwd"), "/b");
  // With no absolute part the working folder comes first. The closing slash goes, where a join
  // would keep it.
  EXPECT_EQ(resolve_paths({"a", "b/"}, "/cwd"), "/cwd/a/b");
  EXPECT_EQ(resolve_paths({}, "/cwd"), "/cwd");
  EXPECT_EQ(resolve_paths({"../../.."}, "/cwd"), "/");
}

TEST(PathFolders, XdgFoldersAndUserDirs) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  // A relative value counts as unset, so app_cache below falls back to `.cache` under HOME.
  ScopedEnv cache("XDG_CACHE_HOME", "relative/is/ignored");
  ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
  // An ofstream creates no folders, so this one has to exist before the file is written. The
  // unnamed stream closes at the end of its statement, which puts the text on disk before the
  // first lookup.
  std::filesystem::create_directories(home.path() / "config");
  std::ofstream(home.path() / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                              "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                              "XDG_VIDEOS_DIR=\"/srv/videos\"\n"
                                                              "XDG_MUSIC_DIR=\"$HOME/\"\n";

  auto resolve = [](BaseDirectory d) { return resolve_base_directory(d, "com.example.app"); };
  EXPECT_EQ(resolve(BaseDirectory::app_data).value(), home.path() / "data" / "com.example.app");
  EXPECT_EQ(resolve(BaseDirectory::app_config).value(), home.path() / "config" / "com.example.app");
  EXPECT_EQ(resolve(BaseDirectory::app_log).value(), home.path() / "data" / "com.example.app" / "logs");
  EXPECT_EQ(resolve(BaseDirectory::app_cache).value(), home.path() / ".cache" / "com.example.app");
  // `$HOME` is replaced by the home folder. Nothing here creates Downloads, so a folder need not
  // exist to be named.
  EXPECT_EQ(resolve(BaseDirectory::download).value(), home.path() / "Downloads");
  EXPECT_EQ(resolve(BaseDirectory::video).value(), std::filesystem::path("/srv/videos"));
  EXPECT_EQ(resolve(BaseDirectory::home).value(), home.path());
  // "$HOME/" switches a folder off; an entry that is not there is unknown.
  EXPECT_EQ(resolve(BaseDirectory::audio).error(), "the Music folder is not set for this user");
  EXPECT_EQ(resolve(BaseDirectory::document).error(), "the Documents folder is not set for this user");
  EXPECT_EQ(resolve(BaseDirectory::runtime).error(), "XDG_RUNTIME_DIR is not set");
  EXPECT_FALSE(resolve(BaseDirectory::resource));

  EXPECT_EQ(base_directory_from_number(14), BaseDirectory::app_data);
  EXPECT_EQ(base_directory_from_number(0), std::nullopt);
  EXPECT_EQ(base_directory_from_number(24), std::nullopt);
}

// A PNG in which each pixel is 0x11 0x22 0x33 with alpha 0x44: the fill value is read as RGBA,
// highest byte first.
Bytes png_of(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x11223344);
  gchar* buffer = nullptr;
  gsize size = 0;
  // EXPECT, because gtest's ASSERT returns without a value and does not compile in a function that
  // returns one.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  Bytes bytes(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

TEST(Images, MadeFromPixelsBytesAndFiles) {
  auto made = image_from_rgba(Bytes(2 * 3 * 4, 7), 2, 3);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->width, 2u);
  EXPECT_EQ(image_from_rgba(Bytes(5, 0), 2, 3).error(), "image: expected 24 RGBA bytes for 2x3, got 5");
  // Zero bytes do match 0x0, so the length check alone would accept this; an empty size has to be
  // refused for itself.
  EXPECT_FALSE(image_from_rgba({}, 0, 0));

  auto decoded = decode_image(png_of(3, 2));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  ASSERT_EQ(decoded->rgba.size(), 24u);
  // Colours come back unscaled by alpha: premultiplied by 0x44, the 0x11 (17) would have shrunk to
  // about 5. The size check above keeps these reads in bounds.
  EXPECT_EQ((std::vector<int>{decoded->rgba[0], decoded->rgba[1], decoded->rgba[2], decoded->rgba[3]}),
            (std::vector<int>{0x11, 0x22, 0x33, 0x44}));

  auto garbage = decode_image(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("decode image: ")) << garbage.error();

  TempDir dir;
  EXPECT_FALSE(load_image_file(dir.path() / "missing.png"));
  EXPECT_FALSE(load_image_file(dir.path()));  // a folder is no image file
  auto path = dir.path() / "i.png";
  Bytes png = png_of(4, 4);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  EXPECT_EQ(load_image_file(path).value().width, 4u);
}

// The CRC-32 of PNG chunks.
std::uint32_t png_crc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // Takes one bit at a time, lowest first. `0u - (crc & 1u)` is all ones when the low bit is set
    // and zero otherwise, so the polynomial is applied only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

TEST(Images, AHeaderClaimingAHugeSizeIsRefusedBeforeItsPixelsAreMade) {
  // A PNG whose header says 20000 x 20000: 1.6 GB of pixels if believed,
  // which the decoder would allocate and fill.
  Bytes png = png_of(1, 1);
  // Two big-endian numbers: 0x4E20 is 4 * 4096 + 14 * 256 + 2 * 16 = 20000.
  const std::uint8_t huge[8] = {0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x4E, 0x20};
  // Offset 16 follows the 8-byte signature, the 4-byte chunk length and the 4 letters "IHDR".
  std::copy(std::begin(huge), std::end(huge), png.begin() + 16);  // IHDR width, height
  // The header's checksum over "IHDR" and its 13 data bytes.
  const std::uint32_t crc = png_crc(png.data() + 12, 17);
  // The checksum follows at 12 + 17 = 29, highest byte first. With the old one left in place, the
  // decoder could refuse the file as corrupt and the size check would go untested.
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  auto decoded = decode_image(png);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "decode image: size 20000x20000 is out of range");
}

TEST(Images, ResourcesBelongToTheirWindowAndAreBounded) {
  ImageResources table;
  auto a = table.add("main", image_from_rgba(Bytes(4, 1), 1, 1).value());
  auto b = table.add("debugger", image_from_rgba(Bytes(4, 2), 1, 1).value());
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_NE(table.find("main", *a), nullptr);
  EXPECT_EQ(table.find("main", *b), nullptr);  // another window's image
  // The refused close must leave the image alone; the last count in this test still includes it.
  EXPECT_FALSE(table.close("main", *b));
  // This also empties "main": were `a` still held, the last add of the loop below would already
  // exceed the limit.
  EXPECT_TRUE(table.close("main", *a));
  EXPECT_EQ(table.find("main", *a), nullptr);

  for (std::size_t i = 0; i < ImageResources::kMaxPerWindow; ++i) {
    ASSERT_TRUE(table.add("main", image_from_rgba(Bytes(4, 0), 1, 1).value()));
  }
  EXPECT_FALSE(table.add("main", image_from_rgba(Bytes(4, 0), 1, 1).value()));
  EXPECT_TRUE(table.add("debugger", image_from_rgba(Bytes(4, 0), 1, 1).value()));
  table.drop_owner("main");
  EXPECT_EQ(table.count("main"), 0u);
  // `b` from the start and the one added while "main" was full.
  EXPECT_EQ(table.count("debugger"), 2u);
}

TEST(PluginArgs, MissingAndWrongArgumentsNameTheKey) {
  PluginCall call;
  call.set = "window";
  call.command = "set_size";
  // 4294967296 is 2^32, one more than a u32 holds. `list` becomes the array ["a", 1], whose number
  // makes it no list of strings.
  call.request.body = Json{{"label", 3}, {"n", 4294967296}, {"list", {"a", 1}}, {"ok", "x"}};
  EXPECT_EQ(string_arg(call, "missing").error(),
            "invalid args `missing` for command `set_size`: command set_size missing required key missing");
  EXPECT_EQ(string_arg(call, "label").error(),
            "invalid args `label` for command `set_size`: invalid type: expected a string, got 3");
  EXPECT_EQ(u32_arg(call, "n").error(),
            "invalid args `n` for command `set_size`: the number 4294967296 is out of range");
  EXPECT_FALSE(string_list_arg(call, "list"));
  EXPECT_EQ(string_arg(call, "ok").value(), "x");
  // A missing optional argument is a success that holds nothing, not an error.
  EXPECT_EQ(optional_string_arg(call, "absent").value(), std::nullopt);
  EXPECT_EQ(not_supported_text(call), "plugin:window|set_size: not supported on this platform");
  // A raw body has no named arguments, so `args()` comes back empty.
  call.request.body = Bytes{1, 2};
  EXPECT_TRUE(call.args().empty());
}

}  // namespace
}  // namespace zuvor::shell::plugins
