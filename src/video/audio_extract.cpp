#include "video/audio_extract.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>

#include "support/file_io.h"
#include "telemetry/telemetry.h"
#include "video/fmp4_writer.h"
#include "video/records.h"
#include "video/remux.h"

namespace zuvor::video {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();
// 100-ns units in a millisecond.
constexpr std::uint64_t kTicksPerMs = 10'000;

fs::path with_extension(const fs::path& recording, const std::string& extension) {
  fs::path out = recording;
  if (out.has_extension()) return out.replace_extension(extension);
  out += "." + extension;
  return out;
}

std::int64_t ms_to_ticks(std::uint64_t ms) {
  if (ms > static_cast<std::uint64_t>(kMaxTicks) / kTicksPerMs) return kMaxTicks;
  return static_cast<std::int64_t>(ms * kTicksPerMs);
}

// The position of the first audio stream, or nothing when the file has none.
Result<std::optional<std::uint32_t>> first_audio_stream(media::SourceReader& reader, media::MediaType& native) {
  for (std::uint32_t i = 0;; ++i) {
    auto type = reader.native_media_type(i, 0);
    if (!type && type.error().code == media::kErrInvalidStreamNumber) return std::optional<std::uint32_t>();
    if (!type) return fail(media_error_text("GetNativeMediaType(" + std::to_string(i) + "): ", type.error()));
    if (type->major == media::Major::audio) {
      native = std::move(*type);
      return std::optional<std::uint32_t>(i);
    }
  }
}

}  // namespace

Json to_json(const AudioChunk& chunk) {
  Json object = Json::object();
  object["index"] = chunk.index;
  object["path"] = chunk.path;
  object["size_bytes"] = chunk.size_bytes;
  object["start_ms"] = chunk.start_ms;
  object["end_ms"] = chunk.end_ms;
  return object;
}

Json to_json(const std::vector<AudioChunk>& chunks) {
  Json array = Json::array();
  for (const auto& c : chunks) array.push_back(to_json(c));
  return array;
}

fs::path audio_track_path(const fs::path& recording) { return with_extension(recording, "audio.m4a"); }

fs::path audio_chunk_path(const fs::path& recording, std::uint32_t index) {
  return with_extension(recording, "chunk-" + std::to_string(index) + ".m4a");
}

Result<bool> extract_audio_track(const fs::path& source, const fs::path& output, std::optional<AudioTimeRange> range) {
  // A file that cannot be deleted is left to the writer, which then either
  // replaces it or fails.
  remove_quietly(output);
  const bool seeks = range && range->start > 0;
  if (seeks) {
    auto duration = probe_media_duration(source);
    if (!duration) return fail(duration.error());
    if (static_cast<std::uint64_t>(range->start) >= *duration) return false;
  }
  auto opened = open_source_reader(source);
  if (!opened) return fail(opened.error());
  media::SourceReader& reader = **opened;
  if (auto r = reader.set_stream_selection(media::kAllStreams, false); !r)
    return fail(media_error_text("deselect streams: ", r.error()));
  media::MediaType native;
  auto found = first_audio_stream(reader, native);
  if (!found) return fail(found.error());
  if (!*found) return false;
  const std::uint32_t stream = **found;
  if (auto r = reader.set_stream_selection(stream, true); !r)
    return fail(media_error_text("select audio stream: ", r.error()));
  if (auto r = reader.set_current_media_type(stream, native); !r)
    return fail(media_error_text("passthrough audio type: ", r.error()));

  const std::int64_t start = range && range->start > 0 ? range->start : 0;
  std::int64_t end = kMaxTicks;
  if (range && __builtin_add_overflow(start, range->length, &end)) end = kMaxTicks;
  if (seeks)
    if (auto r = reader.set_current_position(start); !r) return fail(media_error_text("seek audio: ", r.error()));

  auto attributes = remux_sink_attributes();
  if (!attributes) return fail(attributes.error());
  auto created = media::SinkWriter::create(output, *attributes);
  if (!created) return fail(media_error_text("MFCreateSinkWriterFromURL audio: ", created.error()));
  std::unique_ptr<media::SinkWriter> writer = std::move(*created);
  auto out_stream = writer->add_stream(native);
  if (!out_stream) return fail(media_error_text("AddStream audio: ", out_stream.error()));
  if (auto r = writer->set_input_media_type(*out_stream, native, nullptr); !r)
    return fail(media_error_text("SetInputMediaType audio: ", r.error()));
  if (auto r = writer->begin_writing(); !r) return fail(media_error_text("BeginWriting audio: ", r.error()));

  std::uint64_t written = 0;
  for (;;) {
    auto read = reader.read_sample(stream);
    if (!read) return fail(media_error_text("ReadSample audio: ", read.error()));
    if (read->flags & media::kReadError) return fail(std::string("source reader error on audio stream"));
    if (read->sample) {
      media::MediaSample& sample = *read->sample;
      if (sample.time >= end) break;
      // AAC priming: a file whose track starts with the encoder's delay
      // carries those first packets at negative times (an edit list hides
      // their output). A copy from the start keeps them at their own times,
      // so the new file gets the same edit list and its audio starts where
      // the recording's does; dropped, the first real frame could not be
      // decoded (AAC frames overlap their predecessor) and the track would
      // start a frame late. A copy from later in the file has no priming:
      // what comes before its start is dropped.
      const bool priming = start == 0 && sample.time < 0;
      if (sample.time >= start || priming) {
        sample.time -= start;
        if (sample.decode_time) *sample.decode_time -= start;
        if (auto r = writer->write_sample(*out_stream, sample); !r)
          return fail(media_error_text("WriteSample audio: ", r.error()));
        ++written;
      }
    }
    if (read->flags & media::kReadEndOfStream) break;
  }
  if (written == 0) {
    writer.reset();
    remove_quietly(output);
    return false;
  }
  if (auto r = writer->finalize(); !r) return fail(media_error_text("Finalize audio: ", r.error()));
  return true;
}

Result<std::optional<fs::path>> audio_m4a_path(const fs::path& recording) {
  const fs::path output = audio_track_path(recording);
  auto written = extract_audio_track(recording, output, std::nullopt);
  if (!written) return fail(written.error());
  if (!*written) return std::optional<fs::path>();
  std::error_code error;
  const auto size = fs::file_size(output, error);
  if (error || size == 0) {
    remove_quietly(output);
    return std::optional<fs::path>();
  }
  return std::optional<fs::path>(output);
}

Result<std::vector<AudioChunk>> extract_audio_chunks(const fs::path& recording, std::uint64_t chunk_ms,
                                                     std::uint64_t duration_ms) {
  std::vector<AudioChunk> chunks;
  if (chunk_ms == 0 || duration_ms == 0) return chunks;
  if (chunk_ms < kMinAudioChunk_ms) {
    return fail("extract audio chunks", "chunks of " + std::to_string(chunk_ms) +
                                            " ms are shorter than the shortest allowed, " +
                                            std::to_string(kMinAudioChunk_ms) + " ms");
  }
  // The caller's length may run far past the recording (up to 2^64 - 1 ms):
  // the recording's own length ends the cutting, as every interval that
  // starts there or later holds nothing. Without a length (the file cannot
  // be opened) only the first interval is tried, which reports why.
  auto recording_ticks = probe_media_duration(recording);
  if (recording_ticks) {
    // Intervals after the first are cut while they start before both ends.
    const std::uint64_t recording_ms = *recording_ticks / kTicksPerMs + (*recording_ticks % kTicksPerMs != 0);
    const std::uint64_t cut_ms = std::min(duration_ms, recording_ms);
    const std::uint64_t count = std::max<std::uint64_t>(1, cut_ms / chunk_ms + (cut_ms % chunk_ms != 0));
    if (count > kMaxAudioChunks) {
      return fail("extract audio chunks", std::to_string(cut_ms) + " ms in chunks of " + std::to_string(chunk_ms) +
                                              " ms would be " + std::to_string(count) + " chunks, more than the " +
                                              std::to_string(kMaxAudioChunks) + " one call writes");
    }
  }
  std::uint64_t start = 0;
  std::uint32_t index = 0;
  while (start < duration_ms) {
    if (start > 0 && (!recording_ticks || static_cast<std::uint64_t>(ms_to_ticks(start)) >= *recording_ticks)) break;
    std::uint64_t next = 0;
    if (__builtin_add_overflow(start, chunk_ms, &next)) break;
    const std::uint64_t end = std::min(next, duration_ms);
    const fs::path path = audio_chunk_path(recording, index);
    const std::int64_t range_start = ms_to_ticks(start);
    auto written = extract_audio_track(recording, path, AudioTimeRange{range_start, ms_to_ticks(end - start)});
    if (!written) {
      telemetry::capture_failure("windows_extract_audio_chunk",
                                 "audio chunk " + std::to_string(index) + " (" + std::to_string(start) + ".." +
                                     std::to_string(end) + " ms) failed: " + written.error(),
                                 telemetry::Level::warning);
      remove_quietly(path);
    } else if (*written) {
      std::error_code error;
      const auto size = fs::file_size(path, error);
      chunks.push_back(AudioChunk{index, path_text(path), error ? 0 : static_cast<std::uint64_t>(size), start, end});
    }
    ++index;
    start = end;
  }
  return chunks;
}

Result<Json> extract_audio_from_recording(std::string_view file_path) {
  auto path = audio_m4a_path(fs::path(std::string(file_path)));
  if (!path) return fail(path.error());
  if (!*path) return Json(nullptr);
  return Json(path_text(**path));
}

Result<Json> extract_audio_chunks_from_recording(std::string_view file_path, std::uint64_t chunk_duration_ms,
                                                 std::uint64_t duration_ms) {
  auto chunks = extract_audio_chunks(fs::path(std::string(file_path)), chunk_duration_ms, duration_ms);
  if (!chunks) return fail(chunks.error());
  return to_json(*chunks);
}

}  // namespace zuvor::video
