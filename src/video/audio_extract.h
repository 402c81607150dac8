// The audio of a finished recording as separate M4A files, copied without
// re-encoding: the whole track ("<stem>.audio.m4a") or consecutive chunks
// ("<stem>.chunk-<n>.m4a"), for transcription.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace zuvor::video {

// A part of a recording, in 100-ns units.
struct AudioTimeRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// One chunk file that was written.
struct AudioChunk {
  std::uint32_t index = 0;  // the interval's number; intervals without a file leave gaps
  std::string path;         // UTF-8, invalid sequences as U+FFFD
  std::uint64_t size_bytes = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

// {"index","path","size_bytes","start_ms","end_ms"}.
Json to_json(const AudioChunk& chunk);
Json to_json(const std::vector<AudioChunk>& chunks);

// Beside the recording, its extension replaced ("clip.mp4" -> "clip.audio.m4a",
// "clip.chunk-3.m4a"; a name without an extension gains one).
std::filesystem::path audio_track_path(const std::filesystem::path& recording);
std::filesystem::path audio_chunk_path(const std::filesystem::path& recording, std::uint32_t index);

// Copies the first audio stream of source into a new MP4 at output, replacing
// any file there. With a range, only the samples that start inside it, their
// times shifted so that the range starts at 0 (a sample reaching past the end
// is kept whole). Answers false, leaving no file, when there was nothing to
// copy: no audio stream, a range starting at or past the end, no sample in it.
// Errors: the opener's and the duration probe's texts, "deselect streams: ",
// "GetNativeMediaType(i): ", "select audio stream: ", "passthrough audio
// type: ", "seek audio: ", "MFCreateSinkWriterFromURL audio: ", "AddStream
// audio: ", "SetInputMediaType audio: ", "BeginWriting audio: ", "ReadSample
// audio: ", "source reader error on audio stream", "WriteSample audio: ",
// "Finalize audio: ", each followed by the media layer's detail. A failure
// after the output was created leaves it on disk.
Result<bool> extract_audio_track(const std::filesystem::path& source, const std::filesystem::path& output,
                                 std::optional<AudioTimeRange> range);

// The whole track into audio_track_path: its path, or nothing when the
// recording has no audio (or the copy came out empty).
Result<std::optional<std::filesystem::path>> audio_m4a_path(const std::filesystem::path& recording);

// Every chunk is a file of its own, opened, sought and written apart: about
// 0.17 s a chunk of a 1080p recording here, so that one-millisecond chunks of
// a minute's recording took hours. A transcription gains nothing from
// pieces shorter than a word either; the pages cut ten-minute chunks.
inline constexpr std::uint64_t kMinAudioChunk_ms = 1'000;
// At that cost, about three minutes of work for one call; ten-minute chunks
// reach it at 166 hours of recording.
inline constexpr std::uint64_t kMaxAudioChunks = 1'000;

// Cuts [0, duration_ms) into chunks of chunk_ms (the last one shorter) and
// copies each into audio_chunk_path, up to the recording's own end however
// long duration_ms is. A chunk length or duration of 0 gives no chunks.
// Refused before any file is written: a chunk length under
// kMinAudioChunk_ms, and a cutting into more than kMaxAudioChunks chunks
// ("extract audio chunks: ..."). Otherwise it never fails as a whole: a
// failing chunk goes to telemetry ("windows_extract_audio_chunk") and is
// left out, and so is an interval without audio.
Result<std::vector<AudioChunk>> extract_audio_chunks(const std::filesystem::path& recording, std::uint64_t chunk_ms,
                                                     std::uint64_t duration_ms);

// Command bodies.
// `extract_audio_from_recording`: {filePath}; the output path as a JSON
// string, or null.
Result<Json> extract_audio_from_recording(std::string_view file_path);
// `extract_audio_chunks_from_recording`: {filePath, chunkDurationMs,
// durationMs}; the JSON array of chunks, or the refusal's text.
Result<Json> extract_audio_chunks_from_recording(std::string_view file_path, std::uint64_t chunk_duration_ms,
                                                 std::uint64_t duration_ms);

}  // namespace zuvor::video
