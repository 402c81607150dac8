// Source reader: reads a media file's stored samples (pass-through) or its
// first video stream decoded to RGB32, with seeking and the duration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/media/media_types.h"

namespace zuvor::platform::media {

// Stream selectors.
inline constexpr std::uint32_t kFirstVideoStream = 0xFFFFFFFC;
inline constexpr std::uint32_t kAllStreams = 0xFFFFFFFE;  // set_stream_selection
inline constexpr std::uint32_t kAnyStream = 0xFFFFFFFE;   // read_sample

// Flags of a read.
enum ReadFlags : std::uint32_t {
  kReadError = 0x1,
  kReadEndOfStream = 0x2,
  kReadStreamTick = 0x100,  // never produced by this backend
};

struct ReadResult {
  std::uint32_t actual_stream = 0;  // the file's stream index
  std::uint32_t flags = 0;
  std::int64_t timestamp = 0;         // of the sample, 100-ns
  std::optional<MediaSample> sample;  // absent at end of stream
};

class SourceReader {
 public:
  // Opens the file and reads its stream information. All streams start
  // deselected except the first video and the first audio stream, whose
  // current types are their native types (pass-through).
  static MediaResult<std::unique_ptr<SourceReader>> open(const std::filesystem::path& path);
  virtual ~SourceReader() = default;

  // The file's duration in 100-ns units (0 when the container has none).
  virtual MediaResult<std::uint64_t> duration() const = 0;

  virtual std::uint32_t stream_count() const = 0;

  // kAllStreams or a stream index (kFirstVideoStream too).
  virtual MediaResult<void> set_stream_selection(std::uint32_t stream, bool selected) = 0;

  // The stream's stored type; type_index 0 is the only one. A stream number
  // past the last stream fails with kErrInvalidStreamNumber.
  virtual MediaResult<MediaType> native_media_type(std::uint32_t stream, std::uint32_t type_index) const = 0;

  // A native type: samples are handed out as stored. Major video with
  // subtype rgb32 on a video stream: samples are decoded to packed BGRA
  // (B, G, R, 255), rows of width x 4 bytes, top-down.
  virtual MediaResult<void> set_current_media_type(std::uint32_t stream, const MediaType& type) = 0;

  // The current type; for rgb32 it carries width, height and default_stride.
  virtual MediaResult<MediaType> current_media_type(std::uint32_t stream) const = 0;

  // Seeks every stream to the keyframe at or before time (100-ns); the next
  // decoded read returns the first frame decoded from there.
  virtual MediaResult<void> set_current_position(std::int64_t time) = 0;

  // The next sample of the given stream (kAnyStream: of any selected
  // stream, in file order). At the end of the file each selected stream
  // reports kReadEndOfStream once, one per call; after that every read
  // reports end of stream. A demuxing or decoding failure is a kReadError
  // read; a call against a stream that is not selected fails.
  virtual MediaResult<ReadResult> read_sample(std::uint32_t stream) = 0;
};

}  // namespace zuvor::platform::media
