// The FFmpeg libraries are opened on the layer's first use, once per process:
// each case runs in a fresh process of its own (a new exec of this binary),
// where nothing has loaded them yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "media_test_util.h"
#include "platform/media/sink_writer.h"
#include "platform/media/source_reader.h"

namespace zuvor::platform::media {
namespace {

// How many of FFmpeg's five libraries are mapped into this process.
int ffmpeg_libraries_mapped() {
  static const char* const kLibraries[] = {"/libavutil.so.", "/libswresample.so.", "/libswscale.so.", "/libavcodec.so.",
                                           "/libavformat.so."};
  std::ifstream maps_file("/proc/self/maps");
  const std::string maps{std::istreambuf_iterator<char>(maps_file), {}};
  int mapped = 0;
  for (const char* library : kLibraries)
    if (maps.find(library) != std::string::npos) ++mapped;
  return mapped;
}

template <class T>
std::string outcome(const MediaResult<T>& result) {
  if (result) return "ok";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", result.error().code);
  return std::string(code) + " " + result.error().message;
}

// Every entry point that can be the layer's first use, in one line.
std::string entry_points(const std::filesystem::path& dir) {
  const SinkWriterAttributes attributes{Container::fragmented_mp4, true, std::nullopt, false};
  auto writer = SinkWriter::create(dir / "out.mp4", attributes);
  auto reader = SourceReader::open(dir / "missing.mp4");
  auto buffer = MediaBuffer::create(64);
  auto startup = media_startup();
  return "[writer: " + outcome(writer) + "] [reader: " + outcome(reader) + "] [buffer: " + outcome(buffer) +
         "] [startup: " + outcome(startup) + "]";
}

TEST(MediaLibraryLoad, FirstUseLoadsTheLibrariesAndEveryEntryPointWorks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto dir = zuvor::testing::fresh_temp_dir("zuvor-media-loader");
        const int before = ffmpeg_libraries_mapped();
        const std::string points = entry_points(dir);
        std::filesystem::remove_all(dir);
        std::fprintf(stderr, "[mapped before: %d] %s [mapped after: %d]\n", before, points.c_str(),
                     ffmpeg_libraries_mapped());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[mapped before: 0\\] \\[writer: ok\\] \\[reader: 0xFFFFFFFE No such file or directory\\] "
      "\\[buffer: ok\\] \\[startup: ok\\] \\[mapped after: 5\\]");
}

TEST(MediaLibraryLoad, FailedLoadIsTheStartUpErrorOfEveryEntryPoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        load_libavformat_as_for_testing("libzuvor-missing.so.0");
        const auto dir = zuvor::testing::fresh_temp_dir("zuvor-media-loader");
        const std::string first = entry_points(dir);
        // Fails for good, and the same way: the load is not tried again.
        const std::string again = entry_points(dir);
        const bool wrote = std::filesystem::exists(dir / "out.mp4");
        std::filesystem::remove_all(dir);
        std::fprintf(stderr, "%s\n%s\n[output created: %s]\n", first.c_str(), first == again ? "same" : again.c_str(),
                     wrote ? "yes" : "no");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[writer: 0xC00D36B2 media start-up failed: libzuvor-missing\\.so\\.0: cannot open shared object file: No "
      "such file or directory\\] "
      "\\[reader: 0xC00D36B2 media start-up failed: libzuvor-missing\\.so\\.0: [^]]+\\] "
      "\\[buffer: 0xC00D36B2 media start-up failed: libzuvor-missing\\.so\\.0: [^]]+\\] "
      "\\[startup: 0xC00D36B2 media start-up failed: libzuvor-missing\\.so\\.0: [^]]+\\]\n"
      "same\n"
      "\\[output created: no\\]");
}

}  // namespace
}  // namespace zuvor::platform::media
