// Argument decoding through the real dispatcher: every argument kind, missing
// keys, wrong types, null, out-of-range integers, raw-bytes payloads, the
// order in which arguments are decoded, and the exact answer texts.
#include "commands/args.h"

#include <gtest/gtest.h>

#include "dispatch_helpers.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::call_body;
using testing::text_of;

// One row: the command, its arguments as JSON text, and the whole expected answer. Successes and
// errors share one column because text_of turns both into text, with "error:" in front of a
// failure.
struct Case {
  const char* command;
  const char* args;
  std::string expected;  // text_of() of the answer
};

// Builds the outer text shared by argument errors. For focus_window_app, windowId and an inner
// text T it gives "error:invalid args `windowId` for command `focus_window_app`: T".
std::string invalid(std::string_view command, std::string_view key, std::string_view inner) {
  return "error:invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(inner);
}
// A missing key is an argument error whose inner text names the command and the key a second time,
// so both appear twice in the full answer.
std::string missing(std::string_view command, std::string_view key) {
  return invalid(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

// The sink comes before the dispatcher that is built on it and so outlives it. Each row runs with
// a new pair, which keeps a command's effects on the dispatcher out of the next row.
class ArgsTest : public ::testing::TestWithParam<Case> {
 protected:
  testing::RecordingSink sink_;
  Dispatcher dispatcher_{sink_};
};

TEST_P(ArgsTest, AnswersTheDecodedCallOrTheArgumentError) {
  const Case& c = GetParam();
  // The command and its arguments are added to the failure message, since the generated test names
  // carry only the row's index.
  EXPECT_EQ(text_of(call(dispatcher_, c.command, c.args).answer), c.expected) << c.command << " " << c.args;
}

// The rows wrap this in std::string before joining it, as a literal and a char pointer can't be
// added with +.
const char* kNonNegative = "expected a non-negative integer";

// The accepted range is 0 to 4294967295, which is 2^32 - 1; both ends answer null. One more,
// 4294967296, is refused with a text about the bit width, while -1 gets the one about the sign.
// The way a number is written counts: 1.0 and 1e3 are whole in value but parse as floating point,
// so they are refused, and 1e3 is shown as 1000.0. In the last row the key comes twice, first as
// "x" and then as 3; the answer is null because the later value wins.
INSTANTIATE_TEST_SUITE_P(
    UnsignedThirtyTwo, ArgsTest,
    ::testing::Values(
        Case{"focus_window_app", R"({"windowId":0})", "null"},
        Case{"focus_window_app", R"({"windowId":4294967295})", "null"},
        Case{"focus_window_app", R"({})", missing("focus_window_app", "windowId")},
        Case{"focus_window_app", R"({"windowId":null})",
             invalid("focus_window_app", "windowId", "invalid type: null, expected a non-negative integer")},
        Case{"focus_window_app", R"({"windowId":-1})",
             invalid("focus_window_app", "windowId", "invalid value: integer `-1`, " + std::string(kNonNegative))},
        Case{"focus_window_app", R"({"windowId":4294967296})",
             invalid("focus_window_app", "windowId",
                     "invalid value: integer `4294967296`, expected an integer of at most 32 bits")},
        Case{"focus_window_app", R"({"windowId":1.5})",
             invalid("focus_window_app", "windowId",
                     "invalid type: floating point `1.5`, " + std::string(kNonNegative))},
        Case{"focus_window_app", R"({"windowId":1.0})",
             invalid("focus_window_app", "windowId",
                     "invalid type: floating point `1.0`, " + std::string(kNonNegative))},
        Case{"focus_window_app", R"({"windowId":1e3})",
             invalid("focus_window_app", "windowId",
                     "invalid type: floating point `1000.0`, " + std::string(kNonNegative))},
        Case{"focus_window_app", R"({"windowId":"7"})",
             invalid("focus_window_app", "windowId", "invalid type: string \"7\", " + std::string(kNonNegative))},
        // A payload that is not an object has no keys.
        Case{"focus_window_app", R"([7])", missing("focus_window_app", "windowId")},
        // Keys nobody asks for change nothing; a key given twice reads as a
        // map reads it.
        Case{"focus_window_app", R"({"windowId":3,"window":"x","extra":[1]})", "null"},
        Case{"focus_window_app", R"({"windowId":"x","windowId":3})", "null"}));

// Being optional doesn't make the argument lenient: a value that is present is checked as a
// required one is. A negative number, a fraction and a string are each refused with the text a
// required unsigned argument gives, and none is treated as if the key were absent.
INSTANTIATE_TEST_SUITE_P(
    OptionalUnsigned, ArgsTest,
    ::testing::Values(Case{"capture_screenshot", R"({"displayId":-1})",
                           invalid("capture_screenshot", "displayId",
                                   "invalid value: integer `-1`, " + std::string(kNonNegative))},
                      Case{"capture_screenshot", R"({"displayId":1.5})",
                           invalid("capture_screenshot", "displayId",
                                   "invalid type: floating point `1.5`, " + std::string(kNonNegative))},
                      Case{"capture_screenshot", R"({"displayId":"main"})",
                           invalid("capture_screenshot", "displayId",
                                   "invalid type: string \"main\", " + std::string(kNonNegative))}));

// The first two rows lie one step outside the signed 32-bit range of -2147483648 to 2147483647. In
// the fourth row x is -1920 and the error is about w, so a negative x was accepted. With x missing
// and w at -5, only x is named. The last row passes decoding with a duration of
// 18446744073709551615, the largest unsigned 64-bit value, and a segment length of 0; as the path
// names no file, the answer is an empty list and not an error.
INSTANTIATE_TEST_SUITE_P(
    SignedAndOrder, ArgsTest,
    ::testing::Values(
        Case{"capture_region", R"({"x":2147483648,"y":0,"w":1,"h":1})",
             invalid("capture_region", "x", "invalid value: integer `2147483648`, expected a 32-bit signed integer")},
        Case{"capture_region", R"({"x":-2147483649,"y":0,"w":1,"h":1})",
             invalid("capture_region", "x", "invalid value: integer `-2147483649`, expected a 32-bit signed integer")},
        Case{"capture_region", R"({"x":0,"y":true,"w":1,"h":1})",
             invalid("capture_region", "y", "invalid type: boolean `true`, expected an integer")},
        Case{"capture_region", R"({"x":-1920,"y":0,"w":-5,"h":1})",
             invalid("capture_region", "w", "invalid value: integer `-5`, " + std::string(kNonNegative))},
        // The first argument in declared order is the one reported.
        Case{"capture_region", R"({"y":0,"w":-5,"h":1})", missing("capture_region", "x")},
        Case{"extract_video_segments_from_recording", R"({"filePath":"/nowhere","segmentDurationMs":1})",
             missing("extract_video_segments_from_recording", "durationMs")},
        Case{"extract_video_segments_from_recording",
             R"({"filePath":"/nowhere/at/all.mp4","segmentDurationMs":0,"durationMs":18446744073709551615})", "[]"}));

// An empty string is still a string, so an empty pane passes where null and 5 don't. For the
// 64-bit argument 0 is accepted and 18446744073709551616, which is 2^64, is one too many; its
// digits must come back exactly in the error, not rounded to a floating-point number. The poster
// row with a path to no file shows that arguments can decode and the command still answer null,
// while leaving out maxDim is an argument error.
INSTANTIATE_TEST_SUITE_P(
    StringsAndSixtyFour, ArgsTest,
    ::testing::Values(
        Case{"open_privacy_settings", R"({"pane":"camera"})", "null"},
        Case{"open_privacy_settings", R"({"pane":""})", "null"},
        Case{"open_privacy_settings", R"({})", missing("open_privacy_settings", "pane")},
        Case{"open_privacy_settings", R"({"pane":null})",
             invalid("open_privacy_settings", "pane", "invalid type: null, expected a string")},
        Case{"open_privacy_settings", R"({"pane":5})",
             invalid("open_privacy_settings", "pane", "invalid type: integer `5`, expected a string")},
        Case{"set_recording_share_id", R"({"shareId":["a"]})",
             invalid("set_recording_share_id", "shareId", "invalid type: sequence, expected a string")},
        Case{"drain_recording_video_segments", R"({"segmentDurationMs":0})", "[]"},
        Case{"drain_recording_video_segments", R"({"segmentDurationMs":-1})",
             invalid("drain_recording_video_segments", "segmentDurationMs",
                     "invalid value: integer `-1`, " + std::string(kNonNegative))},
        Case{"drain_recording_video_segments", R"({"segmentDurationMs":18446744073709551616})",
             invalid("drain_recording_video_segments", "segmentDurationMs",
                     "invalid value: integer `18446744073709551616`, expected an integer of at most 64 bits")},
        Case{"generate_video_poster", R"({"filePath":"/no/such/file.mp4","maxDim":640})", "null"},
        Case{"generate_video_poster", R"({"filePath":"/no/such/file.mp4"})",
             missing("generate_video_poster", "maxDim")}));

// The record arguments are checked inside as well. micDeviceId and mic_device_id are two spellings
// of one field, so giving both is a duplicate even though the JSON keys differ. A record may also
// come as a list, of at most four elements here, and the fifth makes it fail. An empty audio
// object decodes; the refusal then comes from the command itself, which is why that text lacks the
// "invalid args" prefix.
INSTANTIATE_TEST_SUITE_P(
    BooleansAndRecords, ArgsTest,
    ::testing::Values(
        Case{"start_video_recording", R"({"scope":{"kind":"fullscreen"},"withAudio":1})",
             invalid("start_video_recording", "withAudio", "invalid type: integer `1`, expected a boolean")},
        Case{"start_video_recording", R"({"scope":{"kind":"fullscreen"},"withAudio":null})",
             invalid("start_video_recording", "withAudio", "invalid type: null, expected a boolean")},
        Case{"start_video_recording", R"({"scope":{"kind":"fullscreen"}})",
             missing("start_video_recording", "withAudio")},
        // A bad scope and a bad flag: only the scope is reported.
        Case{"start_video_recording", R"({"scope":{"kind":"Window","window_id":1},"withAudio":"yes"})",
             invalid("start_video_recording", "scope",
                     "unknown variant `Window`, expected one of `fullscreen`, `region`, `window`")},
        Case{"start_video_recording", R"({"scope":{"kind":"fullscreen"},"withAudio":true,"audioOptions":1})",
             invalid("start_video_recording", "audioOptions",
                     "invalid type: integer `1`, expected struct RecordingAudioOptions")},
        Case{
            "start_video_recording",
            R"({"scope":{"kind":"fullscreen"},"withAudio":true,"audioOptions":{"micDeviceId":"a","mic_device_id":"b"}})",
            invalid("start_video_recording", "audioOptions", "duplicate field `mic_device_id`")},
        Case{"start_audio_only_recording", R"({})", missing("start_audio_only_recording", "audio")},
        Case{"start_audio_only_recording", R"({"audio":null})",
             invalid("start_audio_only_recording", "audio",
                     "invalid type: null, expected struct RecordingAudioOptions")},
        Case{"start_audio_only_recording", R"({"audio":{}})",
             "error:Audio-only recording requires at least one audio source"},
        Case{"start_audio_only_recording", R"({"audio":[false,false,null,false,true]})",
             invalid("start_audio_only_recording", "audio", "invalid length 5, expected at most 4 elements")}));

// Raw bytes have no keys to look up, so the first argument a command decodes fails with a text of
// its own, different from the one for a missing key. The content of the bytes plays no part in the
// expected answers.
TEST(ArgsBytesPayload, EveryJsonArgumentRefusesRawBytes) {
  testing::RecordingSink sink;
  Dispatcher dispatcher(sink);
  const shell::Bytes bytes{1, 2, 3};
  EXPECT_EQ(
      text_of(call_body(dispatcher, "focus_window_app", bytes).answer),
      invalid("focus_window_app", "windowId",
              "command focus_window_app expected a value for key windowId but the IPC call used a bytes payload"));
  // An optional argument refuses bytes as well.
  EXPECT_EQ(text_of(call_body(dispatcher, "capture_screenshot", bytes).answer),
            invalid("capture_screenshot", "displayId",
                    "command capture_screenshot expected a value for key displayId but the IPC call used a bytes "
                    "payload"));
  // The first JSON argument in declared order is the one named.
  EXPECT_EQ(text_of(call_body(dispatcher, "generate_video_poster", bytes).answer),
            invalid("generate_video_poster", "filePath",
                    "command generate_video_poster expected a value for key filePath but the IPC call used a bytes "
                    "payload"));
  // A command without arguments ignores whatever came.
  EXPECT_EQ(text_of(call_body(dispatcher, "check_permissions", bytes).answer),
            R"({"screen_recording":"unsupported","camera":"unsupported","microphone":"unsupported"})");
}

TEST(ArgsFloatList, TakesEveryNumberAndRefusesOtherElements) {
  // An empty list is a valid value and decodes to an empty vector, not to an error.
  EXPECT_EQ(decode_f64_list(Json::array()).value(), std::vector<double>{});
  auto parsed = parse_json("[1,3.5,-2,1e2]").value();
  // Integers, fractions, negative numbers and exponents all become doubles, in their order: 1e2
  // arrives as 100. This is looser than the integer arguments above, which refuse a number of the
  // wrong kind.
  EXPECT_EQ(decode_f64_list(parsed).value(), (std::vector<double>{1, 3.5, -2, 100}));
  // Json("1") is a JSON string holding the character 1, not parsed JSON, so the error speaks of a
  // string where a sequence was expected.
  EXPECT_EQ(decode_f64_list(Json("1")).error(), "invalid type: string \"1\", expected a sequence");
  // One wrong element fails the whole list, even after a good one; the 1 isn't returned as a
  // partial result. The text names the element's value but not its position.
  EXPECT_EQ(decode_f64_list(parse_json("[1,\"x\"]").value()).error(), "invalid type: string \"x\", expected a number");
}

}  // namespace
}  // namespace zuvor::commands
