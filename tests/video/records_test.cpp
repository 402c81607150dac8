/*
 * Checks how the recording records turn into JSON and back, and that the data folder is made on
 * demand. The decoders run over tables of texts and are compared by value or by exact error text,
 * so a changed wording fails as much as a changed rule. Encoders are compared character by
 * character, and what they write for a breadcrumb is read back through its decoder. The folder
 * test steers the lookup through the environment variables it reads.
 */
#include "video/records.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

#include <filesystem>
#include <fstream>

namespace zuvor::video {
namespace {

Result<RecordingAudioOptions> options_from(const char* text) {
  // Repeated keys are kept so that the decoder can refuse them by field name. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  auto json = parse_json(text, DuplicateKeys::keep);
  EXPECT_TRUE(json) << text;
  return decode_recording_audio_options(*json);
}

TEST(RecordingAudioOptions, DecodesObjectsAliasesAndArrays) {
  struct Case {
    const char* text;
    RecordingAudioOptions expected;
  };
  // Fields are microphone, computer, device, segment-only, and arrays use that order:
  // `[false,true,"dev",true]` sets the last three. A short array leaves the rest at their
  // defaults, and the unknown `volume` is ignored.
  const Case cases[] = {
      {"{}", {}},
      {R"({"microphone":true,"computer":true})", {true, true, std::nullopt, false}},
      {R"({"micDeviceId":"alsa_input.usb"})", {false, false, "alsa_input.usb", false}},
      {R"({"mic_device_id":"alsa_input.usb"})", {false, false, "alsa_input.usb", false}},
      {R"({"mic_device_id":null,"segmentOnly":true,"volume":3})", {false, false, std::nullopt, true}},
      {"[]", {}},
      {R"([true])", {true, false, std::nullopt, false}},
      {R"([false,true,"dev",true])", {false, true, "dev", true}},
      {R"([true,false,null])", {true, false, std::nullopt, false}},
  };
  for (const auto& c : cases) {
    auto options = options_from(c.text);
    ASSERT_TRUE(options) << c.text << ": " << options.error();
    EXPECT_EQ(*options, c.expected) << c.text;
  }
  // False with neither source; the computer's sound alone is enough.
  EXPECT_FALSE(options_from("{}")->has_audio());
  EXPECT_TRUE(options_from(R"({"computer":true})")->has_audio());
}

TEST(RecordingAudioOptions, RefusesWrongTypesDuplicatesAndLongArrays) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Both spellings fill one field, so using the two together is a duplicate even with equal
  // values, and the error gives the snake_case name. Five elements are refused for the count
  // alone, though the first four would decode.
  const Case cases[] = {
      {R"({"microphone":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"mic_device_id":5})", "invalid type: integer `5`, expected a string or null"},
      {R"({"micDeviceId":"a","mic_device_id":"a"})", "duplicate field `mic_device_id`"},
      {R"({"segment_only":true,"segmentOnly":true})", "duplicate field `segment_only`"},
      {R"({"computer":true,"computer":false})", "duplicate field `computer`"},
      {R"([true,true,null,false,1])", "invalid length 5, expected at most 4 elements"},
      {R"(["yes"])", "invalid type: string \"yes\", expected a boolean"},
      {"null", "invalid type: null, expected a map"},
      {"true", "invalid type: boolean `true`, expected a map"},
  };
  for (const auto& c : cases) {
    auto options = options_from(c.text);
    ASSERT_FALSE(options) << c.text;
    EXPECT_EQ(options.error(), c.error) << c.text;
  }
}

TEST(PersistedState, WritesCompactBytesThatReadBackEqual) {
  PersistedState state{"/home/u/.local/share/com.tarvelin.zuvor/recordings/zuvor-1765771200123.mp4", 1765771200123,
                       true, std::nullopt};
  const std::string bytes = encode_persisted_state(state);
  EXPECT_EQ(bytes, R"({"path":"/home/u/.local/share/com.tarvelin.zuvor/recordings/zuvor-1765771200123.mp4",)"
                   R"("started_at_ms":1765771200123,"with_audio":true,"share_id":null})");
  EXPECT_EQ(*decode_persisted_state(bytes), state);

  state.share_id = "shr_9";
  state.path = "C:\\Users\\u\\zuvor-1.mp4";
  // 2^100 does not fit in 64 bits; its 31 digits have to survive both the writer and the reader.
  state.started_at_ms = static_cast<u128>(1) << 100;
  const std::string with_share = encode_persisted_state(state);
  EXPECT_NE(with_share.find(R"("path":"C:\\Users\\u\\zuvor-1.mp4")"), std::string::npos);
  EXPECT_NE(with_share.find(R"("started_at_ms":1267650600228229401496703205376,)"), std::string::npos);
  EXPECT_NE(with_share.find(R"("share_id":"shr_9"})"), std::string::npos);
  EXPECT_EQ(*decode_persisted_state(with_share), state);
}

TEST(PersistedState, DecodesTheAcceptedForms) {
  struct Case {
    const char* text;
    PersistedState expected;
  };
  // Key order and surrounding blanks do not matter, and unknown keys may even repeat. share_id may
  // be left out of an object or an array; both give nullopt, as null does.
  const Case cases[] = {
      {R"({"path":"/a.mp4","started_at_ms":5,"with_audio":false})", {"/a.mp4", 5, false, std::nullopt}},
      {R"( {"share_id":null,"with_audio":true,"started_at_ms":7,"path":"/b"} )", {"/b", 7, true, std::nullopt}},
      {R"({"path":"/c","started_at_ms":1,"with_audio":true,"share_id":"s","extra":{"x":[1]},"extra":2})",
       {"/c", 1, true, "s"}},
      {R"(["/d",9,true])", {"/d", 9, true, std::nullopt}},
      {R"(["/e",9,false,"s2"])", {"/e", 9, false, "s2"}},
  };
  for (const auto& c : cases) {
    auto state = decode_persisted_state(c.text);
    ASSERT_TRUE(state) << c.text << ": " << state.error();
    EXPECT_EQ(*state, c.expected) << c.text;
  }
}

TEST(PersistedState, RefusesBadBreadcrumbsWithTheReadersText) {
  struct Case {
    const char* text;
    const char* error;  // empty: any error
  };
  // Of the four fields share_id alone may be absent, so an array needs 3 or 4 elements; 2 and 5
  // fall outside. The rows without an error text are syntax errors, whose wording is left open.
  const Case cases[] = {
      {R"({"path":"/a","started_at_ms":5})", "missing field `with_audio`"},
      {R"({"started_at_ms":5,"with_audio":true})", "missing field `path`"},
      {R"({"path":"/a","path":"/b","started_at_ms":5,"with_audio":true})", "duplicate field `path`"},
      {R"({"path":"/a","started_at_ms":-5,"with_audio":true})",
       "invalid value: integer `-5`, expected a non-negative integer"},
      {R"({"path":"/a","started_at_ms":5.5,"with_audio":true})",
       "invalid type: floating point `5.5`, expected a non-negative integer"},
      {R"({"path":"/a","started_at_ms":5,"with_audio":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"path":"/a","started_at_ms":5,"with_audio":true} trailing)", ""},
      {R"(["/a",5])", "invalid length 2, expected 3 or 4 elements"},
      {R"(["/a",5,true,null,1])", "invalid length 5, expected 3 or 4 elements"},
      {"\"text\"", "invalid type: string \"text\", expected a map"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto state = decode_persisted_state(c.text);
    ASSERT_FALSE(state) << c.text;
    if (*c.error) {
      EXPECT_EQ(state.error(), c.error) << c.text;
    }
  }
}

TEST(RecordingAnswers, HaveTheirKeysInOrder) {
  StoppedRecording stopped{"/r/zuvor-1.mp4", 1024, 3000, {}, std::nullopt};
  EXPECT_EQ(write_json(to_json(stopped)),
            R"({"path":"/r/zuvor-1.mp4","size_bytes":1024,"duration_ms":3000,"segments":[],"video_defect":null})");

  // -1 converted to u128 wraps to 2^128 - 1, the largest start time the type can hold, so the full
  // 39 digits are written as a plain number.
  RecoveredRecording recovered{"/r/zuvor-2.mp4", 10, static_cast<u128>(-1), true, std::nullopt};
  EXPECT_EQ(write_json(to_json(recovered)),
            R"({"path":"/r/zuvor-2.mp4","size_bytes":10,"started_at_ms":340282366920938463463374607431768211455,)"
            R"("with_audio":true,"draft_share_id":null})");
  recovered.started_at_ms = 2;
  recovered.draft_share_id = "d1";
  EXPECT_EQ(write_json(to_json(recovered)),
            R"({"path":"/r/zuvor-2.mp4","size_bytes":10,"started_at_ms":2,"with_audio":true,"draft_share_id":"d1"})");
}

TEST(PathText, ReplacesBytesThatAreNotUtf8) {
  // C3 A9 is a complete UTF-8 sequence and stays. The lone E9 is followed by `/`, which cannot
  // continue it, so it becomes EF BF BD, the replacement character U+FFFD.
  EXPECT_EQ(path_text("/tmp/\xC3\xA9t\xE9/a.mp4"), "/tmp/\xC3\xA9t\xEF\xBF\xBD/a.mp4");
  PersistedState state{path_text("/tmp/\xff.mp4"), 1, false, std::nullopt};
  EXPECT_EQ(decode_persisted_state(encode_persisted_state(state))->path, "/tmp/\xEF\xBF\xBD.mp4");
}

TEST(EnsureAppDataDir, CreatesTheFolderOnceAndReportsFailures) {
  testing::TempDir root;
  const auto data_home = root.path() / "data";
  {
    testing::ScopedEnv data("XDG_DATA_HOME", data_home.string());
    auto first = ensure_app_data_dir();
    auto second = ensure_app_data_dir();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, data_home / "com.tarvelin.zuvor");
    EXPECT_EQ(*first, *second);
    EXPECT_TRUE(std::filesystem::is_directory(*first));
  }
  {
    // A file where a parent folder should be.
    const auto blocked_home = root.path() / "file";
    // The folder cannot be created below a regular file. The path was resolved, so the error
    // carries the creation prefix, not the one for an unavailable folder.
    std::ofstream(blocked_home.string()) << "x";
    testing::ScopedEnv data("XDG_DATA_HOME", blocked_home.string());
    auto blocked = ensure_app_data_dir();
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("create app_data_dir: ")) << blocked.error();
  }
  // With neither variable set there is nothing to resolve, and the message names HOME, the
  // fallback for XDG_DATA_HOME.
  testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt);
  auto unresolved = ensure_app_data_dir();
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "app_data_dir unavailable: HOME is not set");
}

}  // namespace
}  // namespace zuvor::video
