// The capture defaults: the file's exact form, the strict reading of the
// file (whole or nothing), the decoding of a page's argument with its
// error texts, and the save with its failures and its order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "capture_windows/zuvo_defaults.h"
#include "support/file_io.h"
#include "support/test_env.h"

namespace zuvor::capture_windows {
namespace {

// The golden text is compared byte for byte, so key order, the two-space indent and the missing
// newline at the end all count. An unset optional is written as null rather than left out. The
// source is "" here because the whole record is a default one; a video section that is present but
// empty decodes to "full_screen" instead.
constexpr std::string_view kDefaultFile = R"({
  "video.capture": {
    "source": "",
    "camera_device_id": null,
    "mic_device_id": null
  },
  "audio.capture": {
    "mic_device_id": null,
    "include_system_audio": false,
    "mic_on_start": null
  },
  "camera.overlay": {
    "shape": "circle",
    "visible_on_start": false,
    "device_id": null
  },
  "main.window": {
    "visible_on_start": true
  }
})";

// Gives each test its own config folder under a temporary home. The folder does not exist until
// write() or a load makes it, which the first-start test depends on. Keep home declared before
// dir, since members initialize in that order and dir is built from home.path().
struct DefaultsFile : ::testing::Test {
  zuvor::testing::TempDir home;
  std::filesystem::path dir = home.path() / "config" / "com.tarvelin.zuvor";
  ConfigDirResolver config = [this] { return Result<std::filesystem::path>(dir); };

  // Binary mode keeps bytes such as \r\n as the case spells them. The temporary stream truncates
  // the old file and closes at the end of the statement, so a load that follows sees exactly this
  // text.
  void write(std::string_view text) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / kZuvoDefaultsFileName, std::ios::binary) << text;
  }
  ZuvoDefaults load(std::string_view text) {
    write(text);
    return load_zuvo_defaults(config);
  }
};

TEST_F(DefaultsFile, DefaultRecordWritesTheGoldenTextAndAFirstStartWritesNothing) {
  EXPECT_EQ(zuvo_defaults_file_text(ZuvoDefaults{}), kDefaultFile);
  // Loading comes before any save on purpose: with no file there, it returns the defaults and
  // creates the folder, but not the file.
  EXPECT_EQ(load_zuvo_defaults(config), ZuvoDefaults{});
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / kZuvoDefaultsFileName));

  CaptureDefaultsState state(ZuvoDefaults{}, config);
  // The record equals the one already in memory, yet the save must still write the file.
  ASSERT_TRUE(state.set(ZuvoDefaults{}));
  EXPECT_EQ(read_file(dir / kZuvoDefaultsFileName).value(), kDefaultFile);
  // The page's answer: the same object, compact.
  EXPECT_EQ(write_json(to_json(ZuvoDefaults{})),
            R"({"video.capture":{"source":"","camera_device_id":null,"mic_device_id":null},)"
            R"("audio.capture":{"mic_device_id":null,"include_system_audio":false,"mic_on_start":null},)"
            R"("camera.overlay":{"shape":"circle","visible_on_start":false,"device_id":null},)"
            R"("main.window":{"visible_on_start":true}})");
}

// An expected value of {} is the default record, in which the main window is visible on start. The
// bad texts therefore carry visible_on_start false beside the fault: if the good section were
// kept, the result would differ from the default.
TEST_F(DefaultsFile, AFileIsTakenWholeOrNotAtAll) {
  ZuvoDefaults main_hidden;
  main_hidden.main_window.visible_on_start = false;
  ZuvoDefaults two_sections;
  // Sections and fields can also come as arrays, read by position. [["window"], ["mic", true,
  // false]] fills the video source, then the audio microphone, system audio and mic_on_start; the
  // sections left off the end keep their defaults.
  two_sections.video = {"window", std::nullopt, std::nullopt};
  two_sections.audio = {"mic", true, false};
  ZuvoDefaults themed;
  themed.camera_overlay.shape = "square";
  struct Case {
    std::string text;
    ZuvoDefaults expected;
  };
  const std::vector<Case> cases{
      {"{}", {}},
      {"[]", {}},
      {R"({"main.window": {"visible_on_start": false}})", main_hidden},
      {std::string(R"({"main.window": {"visible_on_start": false}})") + "  \r\n\t", main_hidden},
      {R"({"theme": {"deep": [1, {"x": null}]}, "camera.overlay": {"shape": "square"}})", themed},
      {R"([["window"], ["mic", true, false]])", two_sections},
      // One bad section discards the good ones with it.
      {R"({"main.window": {"visible_on_start": false}, "video.capture": null})", {}},
      {R"({"main.window": {"visible_on_start": false}, "audio.capture": 3})", {}},
      {R"({"audio.capture": {}, "main.window": {"visible_on_start": false}, "audio.capture": {}})", {}},
      {R"({"main.window": {"visible_on_start": false, "visible_on_start": false}})", {}},
      {"[[], [], [], [], []]", {}},
      {R"({"camera.overlay": ["circle", true, null, 5]})", {}},
      {R"({"main.window": {"visible_on_start": false}} x)", {}},
      {R"({"main.window": {"visible_on_start": false}} {})", {}},
      {R"({"main.window": {"visible_on_start": "true"}})", {}},
      {"", {}},
      {"  \n", {}},
      {"null", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.text), c.expected) << c.text;
  // A repeated key that names no field is skipped both times.
  EXPECT_EQ(load(R"({"x": 1, "x": 2, "main.window": {"visible_on_start": false, "y": 1, "y": 2}})"), main_hidden);
  // The file is left as it was.
  write("{garbage");
  (void)load_zuvo_defaults(config);
  // Falling back to the defaults must not repair or overwrite a file that cannot be read.
  EXPECT_EQ(read_file(dir / kZuvoDefaultsFileName).value(), "{garbage");
}

// The text is parsed before it is decoded, so every case here has to be well-formed JSON;
// malformed text is covered by the file test above.
TEST(ZuvoDefaultsArgument, SectionsAndFieldsDecodeStrictly) {
  auto decode = [](std::string_view text) {
    return decode_zuvo_defaults(parse_json(text).value(), DecodeRoad::page_value);
  };
  // Present sections take their own field defaults.
  auto empty_sections =
      decode(R"({"video.capture": {}, "audio.capture": [], "camera.overlay": {}, "main.window": []})");
  ASSERT_TRUE(empty_sections);
  // A section that is present but empty gives "full_screen", while a missing section leaves the
  // source "".
  EXPECT_EQ(empty_sections->video.source, "full_screen");
  EXPECT_EQ(empty_sections->camera_overlay, CameraOverlayDefaults{});
  EXPECT_TRUE(empty_sections->main_window.visible_on_start);

  // A null or absent array element leaves an optional unset. The key micDeviceId names no field,
  // so it is skipped and the microphone stays unset, and an explicit "" source is kept as given.
  auto arrays = decode(R"({"audio.capture": [null, true], "video.capture": {"micDeviceId": "x", "source": ""}})");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->audio, (AudioCaptureDefaults{std::nullopt, true, std::nullopt}));
  EXPECT_EQ(arrays->video, (VideoCaptureDefaults{"", std::nullopt, std::nullopt}));

  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases{
      {"null", "invalid type: null, expected struct ZuvoDefaults"},
      {"5", "invalid type: integer `5`, expected struct ZuvoDefaults"},
      {R"({"main.window": null})", "invalid type: null, expected struct MainWindowDefaults"},
      {R"({"video.capture": "x"})", R"(invalid type: string "x", expected struct VideoCaptureDefaults)"},
      {R"({"video.capture": {"source": null}})", "invalid type: null, expected a string"},
      {R"({"audio.capture": {"include_system_audio": null}})", "invalid type: null, expected a boolean"},
      {R"({"audio.capture": {"mic_on_start": 1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"camera.overlay": {"visible_on_start": "true"}})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"camera.overlay": ["circle", true, null, 5]})", "invalid length 4, expected fewer elements in array"},
      {"[{}, {}, {}, {}, {}]", "invalid length 5, expected fewer elements in array"},
      {R"({"main.window": {"visible_on_start": 1.5}})", "invalid type: floating point `1.5`, expected a boolean"},
      // The key that sorts first is reported.
      {R"({"video.capture": {"source": 1, "camera_device_id": true}})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"video.capture": null, "audio.capture": null})", "invalid type: null, expected struct AudioCaptureDefaults"},
  };
  for (const Case& c : cases) {
    auto decoded = decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST_F(DefaultsFile, ASaveReplacesTheWholeRecordAndItsFailuresKeepTheNewRecordInMemory) {
  // Only the camera section is sent, so the other sections decode to defaults. Saving it over a
  // record with the microphone "old" must drop that microphone: a save replaces and does not
  // merge.
  ZuvoDefaults only_camera;
  only_camera.camera_overlay = {"circle", true, "cam-1"};
  auto decoded = decode_zuvo_defaults(parse_json(R"({"camera.overlay": ["circle", true, "cam-1"]})").value(),
                                      DecodeRoad::page_value);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, only_camera);

  ZuvoDefaults earlier;
  earlier.audio.mic_device_id = "old";
  CaptureDefaultsState state(earlier, config);
  ASSERT_TRUE(state.set(*decoded));
  EXPECT_EQ(state.get(), only_camera);
  EXPECT_EQ(load_zuvo_defaults(config), only_camera);

  // A config folder that cannot be made: the file is untouched, memory has
  // the new record, and the next start has the old one.
  const std::filesystem::path blocked = home.path() / "file";
  // A regular file stands where the parent folder should be, so creating "sub" beneath it fails,
  // even for root.
  std::ofstream(blocked) << "x";
  CaptureDefaultsState unwritable(earlier, [&] { return Result<std::filesystem::path>(blocked / "sub"); });
  auto saved = unwritable.set(only_camera);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("create config dir: ")) << saved.error();
  EXPECT_EQ(unwritable.get(), only_camera);

  CaptureDefaultsState unresolved(earlier, [] { return Result<std::filesystem::path>(fail("no home")); });
  // The prefix of the error tells which step failed: resolving the folder, creating it, or writing
  // the file.
  EXPECT_EQ(unresolved.set(only_camera).error(), "resolve config dir: no home");

  // A file that cannot be replaced names the file.
  ::chmod(dir.c_str(), 0500);
  // Mode 0500 lets the folder be read and entered but allows no new or renamed entries. It is
  // restored right after the save, before the assertions, so that a failed one cannot leave the
  // folder locked.
  auto refused = state.set(ZuvoDefaults{});
  ::chmod(dir.c_str(), 0700);
  // Root is not held back by permission bits, so the refusal can be checked only for other users.
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("write " + (dir / kZuvoDefaultsFileName).string() + ": "))
        << refused.error();
    // After the refused save the two differ: memory holds the defaults, the file still holds the
    // camera record.
    EXPECT_EQ(state.get(), ZuvoDefaults{});
    EXPECT_EQ(load_zuvo_defaults(config), only_camera);
  }
}

TEST_F(DefaultsFile, OverlappingSavesLeaveTheFileWithTheRecordInMemory) {
  CaptureDefaultsState state(ZuvoDefaults{}, config);
  constexpr int kSavesPerThread = 40;  // enough interleavings to catch a lost order
  // Each thread saves its own source again and again. Either may finish last, so the test compares
  // file and memory with each other, not with a fixed value.
  auto saver = [&](std::string source) {
    ZuvoDefaults record;
    record.video.source = source;
    for (int i = 0; i < kSavesPerThread; ++i) ASSERT_TRUE(state.set(record));
  };
  std::thread a(saver, "a");
  std::thread b(saver, "b");
  a.join();
  b.join();
  // Read after both joins, when no save is running. If writing the file and updating memory could
  // interleave between threads, the file might end with "a" while memory holds "b".
  EXPECT_EQ(load_zuvo_defaults(config), state.get());
}

}  // namespace
}  // namespace zuvor::capture_windows
