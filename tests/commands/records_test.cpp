// The records that cross the boundary: the recording target and the audio
// options in their object and array forms, their aliases and refusals, and the
// written forms of the capability and permission records.
#include "commands/records.h"

#include <gtest/gtest.h>

namespace zuvor::commands {
namespace {

using video::FullscreenScope;
using video::RecordingAudioOptions;
using video::RegionScope;
using video::VideoScope;
using video::WindowScope;

// Duplicate keys are kept so that the decoder under test sees them and can refuse them; a parser
// that merged them would hide the fault. The result is taken without a check, so a case text must
// itself be valid JSON.
Json parse(std::string_view text) { return parse_json(text, DuplicateKeys::keep).value(); }

// One input with its expected outcome. The error is compared when decoded is absent and ignored
// otherwise, so a refusal case has to give its text.
struct ScopeCase {
  const char* json;
  std::optional<VideoScope> decoded;  // absent: refused
  const char* error = "";
};

// Instantiated twice below, for the object and the array form, so both go through the same test
// body and a new case is just another row.
class ScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTest, DecodesOrRefusesWithTheReadersText) {
  const ScopeCase& c = GetParam();
  // The decoder is called directly, without a dispatcher, so the expected texts lack the "invalid
  // args" prefix that a page would see.
  auto scope = decode_video_scope_argument(parse(c.json));
  if (c.decoded) {
    ASSERT_TRUE(scope) << c.json << ": " << scope.error();
    // Compares the whole variant, so a right number in the wrong kind of scope fails too.
    EXPECT_EQ(*scope, *c.decoded) << c.json;
  } else {
    ASSERT_FALSE(scope) << c.json;
    EXPECT_EQ(scope.error(), c.error) << c.json;
  }
}

// An absent or null display_id both mean no particular display. A region's x may be negative, its
// width may not, and 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit width
// can hold. An unknown key such as title is ignored, while a repeated known key is refused. The
// kind is matched with its letter case.
INSTANTIATE_TEST_SUITE_P(
    Objects, ScopeTest,
    ::testing::Values(
        ScopeCase{R"({"kind":"fullscreen"})", FullscreenScope{}},
        ScopeCase{R"({"kind":"fullscreen","display_id":null})", FullscreenScope{}},
        ScopeCase{R"({"kind":"fullscreen","display_id":7})", FullscreenScope{7}},
        ScopeCase{R"({"kind":"region","x":-100,"y":0,"w":640,"h":480})", RegionScope{-100, 0, 640, 480}},
        ScopeCase{R"({"kind":"window","window_id":42,"title":"ignored"})", WindowScope{42}},
        ScopeCase{R"({"kind":"region","x":-100,"y":0,"w":-1,"h":480})", std::nullopt,
                  "invalid value: integer `-1`, expected a non-negative integer"},
        ScopeCase{R"({"kind":"region","x":1.5,"y":0,"w":1,"h":1})", std::nullopt,
                  "invalid type: floating point `1.5`, expected an integer"},
        ScopeCase{R"({"kind":"region","x":0,"y":0,"w":4294967296,"h":1})", std::nullopt,
                  "invalid value: integer `4294967296`, expected an integer of at most 32 bits"},
        ScopeCase{R"({"kind":"window","window_id":-1})", std::nullopt,
                  "invalid value: integer `-1`, expected a non-negative integer"},
        ScopeCase{R"({"kind":"window"})", std::nullopt, "missing field `window_id`"},
        ScopeCase{R"({"kind":"window","window_id":1,"window_id":2})", std::nullopt, "duplicate field `window_id`"},
        ScopeCase{R"({"kind":"Fullscreen"})", std::nullopt,
                  "unknown variant `Fullscreen`, expected one of `fullscreen`, `region`, `window`"},
        ScopeCase{R"({"display_id":1})", std::nullopt, "missing field `kind`"},
        ScopeCase{R"({"kind":3})", std::nullopt, "invalid type: integer `3`, expected variant identifier"},
        ScopeCase{R"("fullscreen")", std::nullopt,
                  "invalid type: string \"fullscreen\", expected internally tagged enum VideoScope"},
        ScopeCase{R"(null)", std::nullopt, "invalid type: null, expected internally tagged enum VideoScope"}));

// The first element names the kind and the rest are its fields in order. Lengths in the error
// texts leave out the kind: ["region",1,2,3] counts as 3 and ["window"] as 0. A fullscreen scope
// may stop after its kind since its display is optional. Too many elements are refused with a
// different text from too few, and the values are held to the same ranges as in objects.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ScopeTest,
    ::testing::Values(
        ScopeCase{R"(["fullscreen"])", FullscreenScope{}}, ScopeCase{R"(["fullscreen",null])", FullscreenScope{}},
        ScopeCase{R"(["fullscreen",3])", FullscreenScope{3}},
        ScopeCase{R"(["region",-1920,0,1920,1080])", RegionScope{-1920, 0, 1920, 1080}},
        ScopeCase{R"(["window",9])", WindowScope{9}}, ScopeCase{R"([])", std::nullopt, "missing field `kind`"},
        ScopeCase{R"([1])", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
        ScopeCase{R"(["monitor"])", std::nullopt,
                  "unknown variant `monitor`, expected one of `fullscreen`, `region`, `window`"},
        ScopeCase{R"(["region",1,2,3])", std::nullopt,
                  "invalid length 3, expected struct variant VideoScope::Region with 4 elements"},
        ScopeCase{R"(["window"])", std::nullopt,
                  "invalid length 0, expected struct variant VideoScope::Window with 1 element"},
        ScopeCase{R"(["window",1,2])", std::nullopt, "invalid length 2, expected fewer elements in array"},
        ScopeCase{R"(["fullscreen",1,2])", std::nullopt, "invalid length 2, expected fewer elements in array"},
        ScopeCase{R"(["window",-1])", std::nullopt, "invalid value: integer `-1`, expected a non-negative integer"}));

// Works like ScopeCase: with decoded present the options must match it, otherwise the error text
// must.
struct AudioCase {
  const char* json;
  std::optional<RecordingAudioOptions> decoded;
  const char* error = "";
};

class AudioOptionsTest : public ::testing::TestWithParam<AudioCase> {};

// The assertions come before each dereference, so a wrong outcome ends that one case with its JSON
// in the message.
TEST_P(AudioOptionsTest, DecodesOrRefusesWithTheReadersText) {
  const AudioCase& c = GetParam();
  auto options = decode_audio_options_argument(parse(c.json));
  if (c.decoded) {
    ASSERT_TRUE(options) << c.json << ": " << options.error();
    // Compares the options as a whole, so fields that the input left out are checked for their
    // defaults too.
    EXPECT_EQ(*options, *c.decoded) << c.json;
  } else {
    ASSERT_FALSE(options) << c.json;
    EXPECT_EQ(options.error(), c.error) << c.json;
  }
}

// The values are in the order microphone, computer, device, segment_only. A short array leaves the
// rest at their defaults, so [true] turns on the microphone alone, but a fifth element is refused.
// Both spellings of a key count as one field: giving mic_device_id and micDeviceId together is a
// duplicate, reported under the underscore name. A device may be null, and an empty string stays
// distinct from that, whereas null for a boolean is refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, AudioOptionsTest,
    ::testing::Values(
        AudioCase{"{}", RecordingAudioOptions{}}, AudioCase{"[]", RecordingAudioOptions{}},
        AudioCase{"[true]", RecordingAudioOptions{true, false, std::nullopt, false}},
        AudioCase{R"([true,false,"mic-1",true])", RecordingAudioOptions{true, false, "mic-1", true}},
        AudioCase{R"({"microphone":true,"computer":false,"mic_device_id":"mic-1","segment_only":true})",
                  RecordingAudioOptions{true, false, "mic-1", true}},
        // The screen-recording page's camelCase keys.
        AudioCase{R"({"microphone":true,"computer":true,"micDeviceId":null,"segmentOnly":false})",
                  RecordingAudioOptions{true, true, std::nullopt, false}},
        AudioCase{R"({"micDeviceId":""})", RecordingAudioOptions{false, false, "", false}},
        AudioCase{R"({"microphone":true,"unknown":{"x":1}})", RecordingAudioOptions{true, false, std::nullopt, false}},
        AudioCase{R"({"mic_device_id":"a","micDeviceId":"b"})", std::nullopt, "duplicate field `mic_device_id`"},
        AudioCase{R"({"segmentOnly":true,"segment_only":false})", std::nullopt, "duplicate field `segment_only`"},
        AudioCase{R"({"microphone":true,"microphone":true})", std::nullopt, "duplicate field `microphone`"},
        AudioCase{R"({"microphone":null})", std::nullopt, "invalid type: null, expected a boolean"},
        AudioCase{R"({"computer":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
        AudioCase{R"({"mic_device_id":5})", std::nullopt, "invalid type: integer `5`, expected a string or null"},
        AudioCase{R"([true,false,null,false,true])", std::nullopt, "invalid length 5, expected at most 4 elements"},
        AudioCase{"null", std::nullopt, "invalid type: null, expected struct RecordingAudioOptions"},
        AudioCase{"true", std::nullopt, "invalid type: boolean `true`, expected struct RecordingAudioOptions"}));

// The records are compared as written text, because a comparison of JSON values need not notice a
// change in key order.
TEST(WrittenRecords, KeepTheirKeysInDeclaredOrder) {
  EXPECT_EQ(write_json(recording_capabilities_json()), R"({"computer_audio_supported":true})");
  // A default-constructed record reports unsupported for all three permissions.
  EXPECT_EQ(write_json(to_json(PermissionStates{})),
            R"({"screen_recording":"unsupported","camera":"unsupported","microphone":"unsupported"})");
  // Each status is paired with the exact text a page receives. The table is kept by hand, so a new
  // status needs its own row to be covered.
  const std::pair<PermissionStatus, const char*> texts[] = {
      {PermissionStatus::not_determined, "not_determined"},
      {PermissionStatus::denied, "denied"},
      {PermissionStatus::restricted, "restricted"},
      {PermissionStatus::granted, "granted"},
      {PermissionStatus::granted_but_broken, "granted_but_broken"},
      {PermissionStatus::unsupported, "unsupported"}};
  // The function gives a JSON value, so the expected text is wrapped as a JSON string for the
  // comparison.
  for (auto [status, text] : texts) EXPECT_EQ(permission_status_text(status), Json(text));
}

}  // namespace
}  // namespace zuvor::commands
