// The fragmented-MP4 writer of a screen recording (H.264 video, AAC audio)
// and the media routines the engine's file operations share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/media/media_types.h"
#include "platform/media/sink_writer.h"
#include "platform/media/source_reader.h"
#include "support/result.h"
#include "video/records.h"

namespace zuvor::video {

namespace media = platform::media;

// ---- Shared routines -------------------------------------------------------

// "<message> (0xXXXXXXXX)", or "(0xXXXXXXXX)" without a message.
std::string media_error_detail(const media::MediaError& error);
// context (which ends in ": ") followed by the detail, as in
// "WriteSample video: Invalid argument (0xFFFFFFEA)".
std::string media_error_text(std::string_view context, const media::MediaError& error);

// The media layer's one-time set-up; "MFStartup failed" when it failed.
Status mf_startup();

// A source reader on the file (mf_startup first).
// Errors: mf_startup's text, "MFCreateSourceReaderFromURL: <detail>".
Result<std::unique_ptr<media::SourceReader>> open_source_reader(const std::filesystem::path& path);

// The file's duration in 100-ns units.
// Errors: open_source_reader's, "MF_PD_DURATION: <detail>".
Result<std::uint64_t> probe_media_duration(const std::filesystem::path& path);

// An empty attribute set for a sink writer.
Result<media::SinkWriterAttributes> create_mf_attributes(std::uint32_t count);

// A sample holding the buffer.
media::MediaSample build_media_sample(std::shared_ptr<const media::MediaBuffer> buffer, std::int64_t time,
                                      std::int64_t duration);

// ---- The writer ------------------------------------------------------------

// One captured frame as the capture layer hands it over: BGRA pixels,
// top-down, with its row pitch, and its capture clock time (100-ns).
struct FrameImage {
  const std::uint8_t* data = nullptr;
  std::uint32_t row_pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the writer needs of a captured frame. The capture layer implements it.
class CapturedFrameSource {
 public:
  virtual ~CapturedFrameSource() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual Result<std::int64_t> system_relative_time() const = 0;
  // The whole frame; errors are the capture layer's own texts.
  virtual Result<FrameImage> read_back() const = 0;
  // The box from (x, y) to (right, bottom), inside the frame.
  virtual Result<FrameImage> read_back_box(std::uint32_t x, std::uint32_t y, std::uint32_t right,
                                           std::uint32_t bottom) const = 0;
};

// 100-ns units.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
// One frame at the nominal 30 frames a second.
inline constexpr std::int64_t kVideoSampleDuration_ticks = 333'333;
// The frame gate, in 100-ns units (just under 25 ms): a frame at least this
// long after the last written one is written, so the file never holds more
// than 40 frames a second, and frames exactly 25 ms apart all pass.
inline constexpr std::int64_t kFrameGate_ticks = 249'999;
// A keyframe (and so a new fragment) at least every 60 frames or 2 s of
// media time: a crash loses at most about 2 s, also on a still screen.
inline constexpr std::uint32_t kKeyframeSpacingFrames = 60;
inline constexpr std::int64_t kKeyframeSpacingTicks = 2 * kTicksPerSecond;
// Audio that ends more than 1 s before the video clock is padded with
// silence up to 0.2 s before it.
inline constexpr std::int64_t kAudioCatchUpThreshold = 10'000'000;
inline constexpr std::int64_t kAudioCatchUpLead = 2'000'000;

struct AudioStream {
  std::uint32_t stream_index = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint64_t sample_frames_written = 0;
};

struct Fmp4Writer {
  std::unique_ptr<media::SinkWriter> sink_writer;
  std::uint32_t video_stream_index = 0;
  std::uint32_t encode_width = 0;
  std::uint32_t encode_height = 0;
  std::optional<AudioStream> audio;
  std::optional<std::int64_t> last_written_video_time;
  std::optional<std::int64_t> first_frame_time;
  std::shared_ptr<const media::MediaBuffer> last_video_buffer;
  bool audio_failure_reported = false;
  // Keyframe cadence: the time of the last forced or scheduled keyframe and
  // the video samples written since.
  std::optional<std::int64_t> last_keyframe_time;
  std::uint32_t frames_since_keyframe = 0;
};

// One writer attempt.
Result<Fmp4Writer> configure_sink_writer(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t bitrate, const std::optional<RecordingAudioFormat>& audio,
                                         bool hardware);
Result<AudioStream> configure_aac_stream(media::SinkWriter& sink_writer, std::uint32_t sample_rate,
                                         std::uint32_t channels);

// Creates the file. Hardware allowed first; when that attempt fails, a
// "windows_fmp4_hw_fallback" breadcrumb and a software attempt.
Result<Fmp4Writer> open_fmp4_writer(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t bitrate, const std::optional<RecordingAudioFormat>& audio);

// The frame's time since the first frame seen, never negative.
Result<std::int64_t> frame_timestamp(Fmp4Writer& writer, const CapturedFrameSource& frame);

// true when a sample was written, false when the frame gate skipped it.
Result<bool> write_video_frame(Fmp4Writer& writer, const CapturedFrameSource& frame,
                               const std::optional<CropRect>& crop, std::int64_t time);

// Writes the last written picture again at time (nothing before the first).
Status write_repeated_frame(Fmp4Writer& writer, std::int64_t time);

// Writes PCM (interleaved s16le) at the audio clock, padding with silence
// when the audio fell more than 1 s behind video_clock. Never fails towards
// the caller; the first failure of a writer goes to telemetry.
void write_audio_chunk(Fmp4Writer& writer, std::int64_t video_clock, std::span<const std::uint8_t> pcm);

// Ends the file; the writer is released whether or not that fails.
Status finalize_fmp4_writer(Fmp4Writer writer);

}  // namespace zuvor::video
