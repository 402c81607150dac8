// The recording check: one short real recording through the screen
// recorder, copied into the artifacts directory and examined with ffprobe
// and ffmpeg (found on PATH).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "validation/check.h"
#include "video/capture_target.h"
#include "video/records.h"

namespace zuvor::ostrel {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Long enough for a few dozen frames and a stretch of microphone audio,
// short enough that the four recordings take seconds.
inline constexpr std::chrono::milliseconds kRecordingLength_ms{1800};
// A finished recording smaller than this holds little beyond its headers.
inline constexpr std::uintmax_t kMinRecording_bytes = 4096;
// A sample this loud or louder is more than the noise floor of a silent
// input (dither, rounding in the mixer).
inline constexpr int kSignalMagnitude = 33;
// ffprobe and ffmpeg read a few seconds of a small file in well under a
// second; a minute leaves room for a loaded machine and still ends a hung
// program.
inline constexpr std::chrono::milliseconds kOutsideProgramLimit_ms{60'000};

inline constexpr std::string_view kNoAudioDataDir = "native-app-data";
inline constexpr std::string_view kAudioDataDir = "native-app-data-audio";

// The probe document, or "run ffprobe: ...", "ffprobe failed: ..." (its
// trimmed standard error) or "parse ffprobe json: ...".
Result<Json> run_ffprobe(const std::filesystem::path& file);

// The streams of the document whose "codec_type" is the string `codec_type`.
std::uint64_t count_streams_by_type(const Json& probe, std::string_view codec_type);

// Raw signed 16-bit little-endian samples: whether one has a magnitude of
// `kSignalMagnitude` or more. A trailing odd byte is ignored.
bool samples_have_signal(std::string_view s16le);

// Decodes the first 2 s of the file's first audio stream with ffmpeg. Errors
// "run ffmpeg audio decode: ..." and "ffmpeg audio decode failed: ..." (its
// standard error, untrimmed).
Result<bool> decoded_audio_has_signal(const std::filesystem::path& file);

// Within 2 px on both axes of the expected size, or of twice it.
bool dimensions_match(std::uint32_t actual_width, std::uint32_t actual_height, std::uint32_t expected_width,
                      std::uint32_t expected_height);

// A stream's "width" or "height": an unsigned integer cut to 32 bits, else 0.
std::uint32_t probe_dimension(const Json& stream, std::string_view key);

// The screen recorder as the check drives it; tests put their own in.
struct RecorderControl {
  std::function<Status(const std::filesystem::path&, const video::VideoScope&, const video::RecordingAudioOptions&)>
      start;
  std::function<Result<video::StoppedRecording>()> stop;
  std::chrono::milliseconds length = kRecordingLength_ms;
};

// The process-wide screen recorder.
RecorderControl engine_recorder();

struct RecordingRequest {
  std::string_view name;
  video::VideoScope scope;
  bool with_microphone = false;
  std::filesystem::path artifacts_dir;
  std::filesystem::path artifact_path;
  std::optional<PixelSize> expected_size;
  Json selected_scope;
};

// Records, copies and examines; every failure is the returned check.
validation::ValidationCheck check_native_recording(RecordingRequest request,
                                                   const RecorderControl& recorder = engine_recorder());

// The steps after the stop: copy the recorder's file to the artifact path,
// then size, probe, streams, microphone signal and dimensions.
validation::ValidationCheck examine_recording(const RecordingRequest& request, const video::StoppedRecording& stopped);

}  // namespace zuvor::ostrel
