// The media layer's shared vocabulary: errors, media types, buffers and
// samples. The sink writer and the source reader speak it; libav* stays
// behind them.
//
// Time is in 100-ns units (10,000,000 a second) everywhere in this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zuvor::platform::media {

// A failure of the media library: its message (trailing white space
// trimmed, may be empty) and a 32-bit code. Codes of libav* are the AVERROR
// value as uint32_t (AVERROR(EINVAL) is 0xFFFFFFEA); the layer's own
// conditions use the kErr* codes below.
struct MediaError {
  std::string message;
  std::uint32_t code = 0;
};

template <class T>
using MediaResult = std::expected<T, MediaError>;

// A stream number that the file does not have.
inline constexpr std::uint32_t kErrInvalidStreamNumber = 0xC00D36B3;
// A call that the object's state does not allow (for example a write before
// begin_writing).
inline constexpr std::uint32_t kErrInvalidRequest = 0xC00D36B2;
// A media type the layer cannot handle.
inline constexpr std::uint32_t kErrInvalidMediaType = 0xC00D36B4;
// A path that is not a local file: a URL of some protocol, or something in
// the file system that is not a regular file (a FIFO, a device). The
// platform's code for a scheme it does not support.
inline constexpr std::uint32_t kErrNotLocalFile = 0xC00D36C3;

// The layer's one-time set-up: loads the FFmpeg libraries (they are not
// linked: the program only maps them once it needs them) and sets their log
// level (errors only). Safe to call from any thread any number of times; only
// the first call does work. Every entry point of the layer calls it first.
// Fails for good when the one set-up failed: "media start-up failed: <what
// the dynamic loader said>" when a library or a function is missing.
MediaResult<void> media_startup();

// Test hook: makes the next first-time set-up of this process fail.
void fail_media_startup_for_testing();
// Test hook: the first-time set-up of this process opens this file in place
// of libavformat.
void load_libavformat_as_for_testing(std::string soname);

enum class Major : std::uint8_t { video, audio, other };
enum class Subtype : std::uint8_t { h264, rgb32, aac, pcm, other };

// A stream as libav* stores it (codec parameters and time base); opaque.
struct NativeStream;

// The attributes of a media type that this system sets or reads.
struct MediaType {
  Major major = Major::other;
  Subtype subtype = Subtype::other;
  // Video.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate_num = 0;
  std::uint32_t frame_rate_den = 0;
  std::uint32_t par_num = 1;
  std::uint32_t par_den = 1;
  std::uint32_t interlace_mode = 0;  // 2: progressive
  std::uint32_t avg_bitrate = 0;     // bit/s
  std::uint32_t mpeg2_profile = 0;   // 77: H.264 Main
  std::uint32_t max_keyframe_spacing = 0;
  std::optional<std::int32_t> default_stride;  // bytes per row, positive: top-down
  bool all_samples_independent = false;
  // Audio.
  std::uint32_t bits_per_sample = 0;
  std::uint32_t samples_per_second = 0;
  std::uint32_t num_channels = 0;
  std::uint32_t block_alignment = 0;
  std::uint32_t avg_bytes_per_second = 0;
  // Set on the native types of a source reader; a sink writer stream added
  // with it copies samples as stored (no encoding).
  std::shared_ptr<const NativeStream> native;
};

// A block of bytes with a current length, like a memory buffer of the
// platform. Each buffer has an identity that is never reused in a process.
class MediaBuffer {
 public:
  static MediaResult<std::shared_ptr<MediaBuffer>> create(std::size_t max_length);
  ~MediaBuffer();
  MediaBuffer(const MediaBuffer&) = delete;
  MediaBuffer& operator=(const MediaBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t max_length() const { return max_length_; }
  std::size_t current_length() const { return current_length_; }
  MediaResult<void> set_current_length(std::size_t length);
  std::uint64_t id() const { return id_; }

  struct Storage;  // the layer's reference-counted bytes
  const Storage& storage() const { return *storage_; }
  // Wraps bytes the layer already holds (a packet read from a file).
  static std::shared_ptr<MediaBuffer> adopt(std::unique_ptr<Storage> storage, std::uint8_t* data, std::size_t length);

 private:
  MediaBuffer() = default;
  std::unique_ptr<Storage> storage_;
  std::uint8_t* data_ = nullptr;
  std::size_t max_length_ = 0;
  std::size_t current_length_ = 0;
  std::uint64_t id_ = 0;
};

// One sample: a buffer and its time.
struct MediaSample {
  std::shared_ptr<const MediaBuffer> buffer;
  std::int64_t time = 0;                    // presentation time
  std::int64_t duration = 0;                // 0 when unknown
  std::optional<std::int64_t> decode_time;  // pass-through reads carry it
  bool keyframe = false;                    // pass-through: a sync sample
  bool corrupt = false;                     // pass-through: the demuxer flagged it (a torn packet)
  bool force_keyframe = false;              // encoding: make this picture a keyframe
};

}  // namespace zuvor::platform::media
