// The audio-only recorder: the microphone, the computer's own output
// (loopback) or both mixed, into a 16-bit PCM WAV file in `recordings`.
//
// At most one audio-only recording exists at a time. Its recorder thread owns
// the streams, the mixing clock and the WAV file; the functions here run on
// the caller's thread. A start writes the breadcrumb `audio-recording-state.json`
// and leaves it in place after the stop, until the page discards the file or
// a recovery finds the breadcrumb unusable. The next start keeps a breadcrumb
// still there pending for recovery before it writes its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "video/records.h"

namespace zuvor::audio_only {

inline constexpr std::string_view kNoAudioSourceError = "Audio-only recording requires at least one audio source";
inline constexpr std::string_view kAlreadyRecordingError = "An audio recording is already in progress.";
inline constexpr std::string_view kNotRecordingError = "Not recording";

// The answer of a successful stop.
struct StoppedAudioRecording {
  std::string path;  // UTF-8; invalid sequences become U+FFFD
  std::uint64_t size_bytes = 0;
  std::uint64_t duration_ms = 0;
  std::string mime = "audio/wav";
  bool truncated_by_device_loss = false;
};

// {"path","size_bytes","duration_ms","mime","truncated_by_device_loss"}.
Json to_json(const StoppedAudioRecording& stopped);

// What the recorder thread answers when it finished its file.
struct AudioOnlyThreadResult {
  std::uint64_t samples_written = 0;  // all channels counted
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Starts a recording into the application data directory the path resolver
// gives. Returns once the recorder thread has created its file, or with the
// first failure. `segment_only` is ignored.
Status start_audio_only_recording(const video::RecordingAudioOptions& audio);

// Stops the recording and finishes its file. After a failed write, or a
// failure that ended the recorder thread, the file stays with a header that
// matches what reached the disk, and its breadcrumb stays for recovery; the
// stop answers the error.
Result<StoppedAudioRecording> stop_audio_only_recording();

Status pause_audio_only_recording();
Status resume_audio_only_recording();

// Whether a recording is active (false while its lock is poisoned).
bool is_audio_only_recording();
bool is_audio_only_paused();

// Milliseconds of a recording from the samples its thread wrote.
std::uint64_t audio_duration_ms(const AudioOnlyThreadResult& result);

}  // namespace zuvor::audio_only
