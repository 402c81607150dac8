// The records a screen recording shares with its callers and with the
// recovery of interrupted recordings, the data directory they live in, and the
// process-wide values both recorders read.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_mix/mix_format.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::video {

using audio_mix::RecordingAudioFormat;

// Files and folders in the application data directory.
inline constexpr std::string_view kRecordingsFolder = "recordings";
inline constexpr std::string_view kRecordingStateFile = "recording-state.json";

// Which audio a screen recording captures.
struct RecordingAudioOptions {
  bool microphone = false;
  bool computer = false;
  std::optional<std::string> mic_device_id;  // absent: the default input
  bool segment_only = false;                 // carried, read by nothing here

  bool has_audio() const { return microphone || computer; }
  bool operator==(const RecordingAudioOptions&) const = default;
};

// A finished video segment. No segments are produced on this platform; the
// record exists for the answers that carry (empty) lists of them.
struct VideoSegment {
  std::uint32_t index = 0;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string content_type;
};

// The answer of a stopped screen recording.
struct StoppedRecording {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t duration_ms = 0;
  std::vector<VideoSegment> segments;
  std::optional<std::string> video_defect;
};

// A recording left behind by a crash.
struct RecoveredRecording {
  std::string path;
  std::uint64_t size_bytes = 0;
  u128 started_at_ms = 0;
  bool with_audio = false;
  std::optional<std::string> draft_share_id;
};

// The breadcrumb `recording-state.json` of a screen recording in progress.
struct PersistedState {
  std::string path;  // UTF-8; unrepresentable bytes become U+FFFD
  u128 started_at_ms = 0;
  bool with_audio = false;
  std::optional<std::string> share_id;

  bool operator==(const PersistedState&) const = default;
};

// A rectangle in one monitor's physical pixels, from its top-left corner.
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const CropRect&) const = default;
};

// Stops of screen and audio-only recordings that are still saving. While it
// is not 0 no new recording starts, and the application refuses to exit.
inline std::atomic<std::uint64_t> saves_in_flight{0};
inline constexpr std::string_view kSaveInFlightError =
    "The previous recording is still being saved. Try again in a moment.";

// True while the page has paused the screen recording.
inline std::atomic<bool> video_paused{false};

// The per-user data directory, created with its parents when missing.
// Errors: "app_data_dir unavailable: ..." and "create app_data_dir: ...".
Result<std::filesystem::path> ensure_app_data_dir();

// A path as breadcrumb and answer text: UTF-8, invalid bytes as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The bytes of `recording-state.json`: one compact object.
std::string encode_persisted_state(const PersistedState& state);

// Reads a breadcrumb (object or positional array form). Errors are the JSON
// reader's texts; the caller puts its own step before them.
Result<PersistedState> decode_persisted_state(std::string_view bytes);

// Reads the audio options of a start (object or positional array form).
// Null is a wrong type here; a caller for which the options are optional
// handles a missing or null argument itself.
Result<RecordingAudioOptions> decode_recording_audio_options(const Json& value);

Json to_json(const VideoSegment& segment);
Json to_json(const StoppedRecording& stopped);
Json to_json(const RecoveredRecording& recovered);

}  // namespace zuvor::video
