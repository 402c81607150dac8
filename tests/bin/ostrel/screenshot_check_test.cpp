// The screenshot file test on real WebP files: written, decoded, sampled.
#include "bin/ostrel/screenshot_check.h"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <filesystem>

#include "support/file_io.h"
#include "support/test_env.h"
#include "validation/report_json.h"

namespace zuvor::ostrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Lossless, so the decoded pixels are exactly these.
Bytes encode_rgb(const Bytes& rgb, int width, int height) {
  std::uint8_t* out = nullptr;
  // The stride is the number of bytes from one row to the next; width * 3 means rows packed
  // without padding. The encoder allocates the output itself, so it is copied into the vector and
  // then released with WebPFree.
  std::size_t size = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

Bytes encode_rgba(const Bytes& rgba, int width, int height) {
  std::uint8_t* out = nullptr;
  // Keeps the alpha channel, for the cases that differ in alpha or are partly transparent. Their
  // alpha stays above zero, because lossless WebP may by default change the colour under fully
  // transparent pixels.
  std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// Grey everywhere, one pixel (index `odd`, row order) red.
Bytes grey_with_one_red(int width, int height, std::optional<std::size_t> odd) {
  Bytes rgb(std::size_t(width) * height * 3, 128);
  // Three bytes per pixel, so this is the red byte of the chosen pixel: index 1 sets byte 3 and
  // gives 255, 128, 128.
  if (odd) rgb[*odd * 3] = 255;
  return encode_rgb(rgb, width, height);
}

// Two frames that differ.
Bytes animated_webp() {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(8, 8, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  for (int frame = 0; frame < 2; ++frame) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = 8;
    picture.height = 8;
    // Has to be set before WebPPictureAlloc, which then allocates the ARGB buffer that the loop
    // below fills.
    picture.use_argb = 1;
    WebPPictureAlloc(&picture);
    // The colours must differ, since the encoder may merge identical frames and leave no animation
    // to refuse.
    for (int i = 0; i < 64; ++i) picture.argb[i] = frame == 0 ? 0xFF102030u : 0xFF302010u;
    WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
    WebPPictureFree(&picture);
  }
  // A null frame marks the end of the input. Its timestamp closes the second frame, which started
  // at 100 ms and so lasts until 200 ms.
  WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  // Copied before WebPDataClear frees the assembled buffer.
  Bytes bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}

class ScreenshotCheckTest : public ::testing::Test {
 protected:
  fs::path file() const { return temp_.path() / "shot.webp"; }
  zuvor::testing::TempDir temp_;
};

// The image has 20200 pixels, so indexes 20000 and 20001 both exist and lie on either side of the
// sample's end. A red pixel 0 counts too, because every other sampled pixel then differs from it.
// A 1x1 image has nothing to compare and is treated as flat.
TEST_F(ScreenshotCheckTest, FlatColourSampling) {
  // 200 x 101 pixels: the sample is pixel 0 against pixels 1..20000.
  struct Case {
    const char* name;
    Bytes image;
    bool require_non_uniform;
    std::optional<bool> non_uniform;  // absent: the flat-colour failure
  } cases[] = {
      {"1x1, required", grey_with_one_red(1, 1, std::nullopt), true, std::nullopt},
      {"1x1, not required", grey_with_one_red(1, 1, std::nullopt), false, false},
      {"second pixel differs", grey_with_one_red(200, 101, 1), true, true},
      {"first pixel differs", grey_with_one_red(200, 101, 0), true, true},
      {"last sampled pixel differs", grey_with_one_red(200, 101, 20'000), true, true},
      {"only a pixel past the sample differs", grey_with_one_red(200, 101, 20'001), true, std::nullopt},
      {"flat, not required", grey_with_one_red(200, 101, std::nullopt), false, false},
      {"differs in alpha only", encode_rgba({10, 20, 30, 255, 10, 20, 30, 254}, 2, 1), true, true},
      {"alpha picture, flat", encode_rgba({10, 20, 30, 200, 10, 20, 30, 200}, 2, 1), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto details = check_screenshot_file(c.image, file(), c.require_non_uniform);
    ASSERT_TRUE(fs::exists(file()));
    // Checked before the outcome is looked at: the file is written in full even when the image is
    // then refused as flat.
    EXPECT_EQ(zuvor::testing::read_file(file())->size(), c.image.size());
    if (!c.non_uniform) {
      ASSERT_FALSE(details);
      EXPECT_EQ(details.error(), "captured image appears to be a single flat color");
      continue;
    }
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ((*details)["non_uniform_pixels"], *c.non_uniform);
  }
}

TEST_F(ScreenshotCheckTest, DetailsNameTheFileTheEncodedSizeAndTheDecodedSize) {
  // Unequal sides would show up a swapped width and height.
  Bytes image = grey_with_one_red(37, 21, 5);
  auto details = check_screenshot_file(image, file(), true);
  ASSERT_TRUE(details) << details.error();
  Json expected = Json::object();
  expected["path"] = file().string();
  expected["size_bytes"] = image.size();
  expected["width"] = 37;
  expected["height"] = 21;
  expected["non_uniform_pixels"] = true;
  // Comparing the whole object also rules out extra members.
  EXPECT_EQ(*details, expected);
}

TEST_F(ScreenshotCheckTest, UndecodableImagesAreWrittenThenRefused) {
  // Begins like a RIFF container but breaks off before the WEBP tag.
  const Bytes not_webp = {'R', 'I', 'F', 'F', 1, 2, 3};
  struct Case {
    const char* name;
    Bytes image;
  } cases[] = {
      {"animated", animated_webp()},
      {"empty", {}},
      {"not a WebP", not_webp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At 23 bytes this is longer than the empty and the seven-byte image, so a write that did not
    // truncate the file would leave a tail and fail the comparison below.
    ASSERT_TRUE(write_file(file(), "an earlier, longer file"));
    // Flat images are allowed here, so the refusal can only come from decoding.
    auto details = check_screenshot_file(c.image, file(), false);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error(), "decode webp failed");
    auto written = zuvor::testing::read_file(file());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, std::string(c.image.begin(), c.image.end()));
  }
}

// The parent directory does not exist and the check does not create it. The image itself is valid
// and not flat, which leaves the write as the only step that can fail.
TEST_F(ScreenshotCheckTest, UnwritableFileIsReportedWithItsPath) {
  const fs::path missing = temp_.path() / "no-such-dir" / "shot.webp";
  auto details = check_screenshot_file(grey_with_one_red(4, 4, 1), missing, true);
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error(), "write " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace zuvor::ostrel
