// The screen recorder: the one active screen recording in a process-wide
// slot, its start (audio thread, capture target, capture session, breadcrumb,
// frame-repeat pump), pause and resume, the queries, and the stop (pump,
// audio, finish, capture thread, remux, breadcrumb).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "video/capture_target.h"
#include "video/records.h"

namespace zuvor::video {

inline constexpr std::string_view kAlreadyRecordingError = "A recording is already in progress";
inline constexpr std::string_view kNotRecordingError = "Not recording";
inline constexpr std::string_view kNoActiveRecordingError = "No recording is active";
inline constexpr std::string_view kNoFramesCapturedError = "no frames captured";

// The command: resolves the data directory; without `audio_options` the
// microphone alone is recorded when `with_audio` is set.
Status start_video_recording(const VideoScope& scope, bool with_audio,
                             const std::optional<RecordingAudioOptions>& audio_options);
Status start_windows_recording(const std::filesystem::path& app_data_dir, const VideoScope& scope,
                               const RecordingAudioOptions& options);
Result<StoppedRecording> stop_windows_recording();
Result<StoppedRecording> stop_video_recording();
Status pause_video_recording();
Status resume_video_recording();
bool is_video_recording();
bool is_video_paused();
Status set_recording_share_id(const std::string& share_id);

}  // namespace zuvor::video
