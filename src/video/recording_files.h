// What the pages ask of recording files: a file's size, its bytes (in
// general, and for audio-only recordings behind a check that they lie in the
// `recordings` folder), deleting an audio-only recording, discarding a
// recording with its breadcrumbs, and the two post-processing steps
// (compression, quiet-audio repair) that on this platform only report the
// file's size. No state is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/invoke.h"
#include "support/file_io.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::video {

// The general read bounds the memory one read holds (500 MiB; a file of
// exactly this size is read).
inline constexpr std::uint64_t kReadLimit_bytes = 524'288'000;
// Audio-only recordings are WAV files, up to 512 MiB.
inline constexpr std::uint64_t kAudioOnlyReadLimit_bytes = 536'870'912;
// From this size (100 MiB) a recording counts as large for compression.
inline constexpr std::uint64_t kCompressionThreshold_bytes = 104'857'600;

inline constexpr std::string_view kCompressProgressEvent = "zuvor:compress-progress";
inline constexpr std::string_view kOutsideRecordingsError = "audio file is outside Zuvor's recordings directory";
inline constexpr std::string_view kDiscardOutsideRecordingsError =
    "recording file is outside Zuvor's recordings directory";

struct FileMetadata {
  std::uint64_t size_bytes = 0;
};

struct CompressResult {
  std::string path;  // as the page sent it
  std::uint64_t size_bytes = 0;
  bool compressed = false;
};

struct AudioRepairResult {
  std::string path;  // as the page sent it
  std::uint64_t size_bytes = 0;
  bool repaired = false;
  std::optional<float> peak_dbfs;
  std::optional<float> gain_db;
};

// {"size_bytes"}.
Json to_json(const FileMetadata& metadata);
// {"path","size_bytes","compressed"}.
Json to_json(const CompressResult& result);
// {"path","size_bytes","repaired","peak_dbfs","gain_db"}; an absent or
// non-finite level is null.
Json to_json(const AudioRepairResult& result);

// The canonical path when the file lies inside the data directory's
// `recordings` folder (compared component by component).
// Errors: ensure_app_data_dir's, "recordings dir unavailable: <io>",
// "audio file unavailable: <io>", kOutsideRecordingsError.
Result<std::filesystem::path> check_in_recordings_dir(const std::filesystem::path& path);

// Delete the recording file, then the screen recordings' breadcrumbs
// (`recording-state.json` and the pending ones) or the audio-only ones
// (`audio-recording-state.json` and the pending ones) that name that file.
// Every failure, a missing file included, is ignored. Breadcrumbs of other
// recordings, and the one whose recording is still running, are kept.
void discard_video_recording_file(const std::filesystem::path& data_dir, const std::filesystem::path& path);
void discard_audio_recording_file(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// ---- Command bodies --------------------------------------------------------
// `path` / `file_path` are the page's text as it sent it; error texts name it
// unchanged. <io> is the system's message and its number ("No such file or
// directory (os error 2)").

// `file_metadata` {path}. Errors: "stat <path>: <io>", "<path> is not a file".
Result<FileMetadata> file_metadata(std::string_view path);

// `fs_read_bytes` {path}: the whole file, opened for its answer to read
// (a raw answer). Errors: "stat <path>: <io>", "file too large (<n> bytes)
// — limit is 524288000 bytes", "read <path>: <io>" (the open). A read that
// fails once the answer has begun, or a file cut short under it, fails the
// page's call as a transport failure.
Result<OpenedFile> fs_read_bytes(std::string_view path);

// `delete_audio_only_file` {filePath}. A file already gone is success.
// Errors: the containment texts, "delete audio file: <io>".
Status delete_audio_only_file(std::string_view file_path);

// `read_audio_only_file_bytes` {filePath}: the file, opened for its answer
// to read (a raw answer).
// Errors: the containment texts, "stat audio file: <io>", "Audio recording is
// too large to open (<n> bytes). The desktop limit is 536870912 bytes.",
// "read audio file: <io>".
Result<OpenedFile> read_audio_only_file_bytes(std::string_view file_path);

// `discard_recording_file` {filePath}: deletes the file and the breadcrumbs
// that name it, unless its recording is running. Only a path inside the `recordings`
// folder is acted on; a missing file there is success.
// Errors: ensure_app_data_dir's, "recordings dir unavailable: <io>",
// "recording file unavailable: <io>", kDiscardOutsideRecordingsError.
Status discard_recording_file(std::string_view file_path);

// `compress_recording_if_large` {filePath}: nothing is compressed here; a
// file of kCompressionThreshold_bytes or more sends kCompressProgressEvent to
// every window with its size as the payload. Errors: "stat: <io>".
Result<CompressResult> compress_recording_if_large(std::string_view file_path, shell::EventSink& events);

// `repair_recording_audio_if_quiet` {filePath}: nothing is analysed or
// repaired here. Errors: "stat: <io>".
Result<AudioRepairResult> repair_recording_audio_if_quiet(std::string_view file_path);

}  // namespace zuvor::video
