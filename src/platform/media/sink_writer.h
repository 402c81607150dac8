// Sink writer: writes media samples into an MP4 file, encoding RGB32 video
// to H.264 and PCM audio to AAC, or copying stored samples as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/media_types.h"

namespace zuvor::platform::media {

enum class Container : std::uint8_t {
  fragmented_mp4,  // ftyp moov (moof mdat)*: readable up to the last fragment after a crash
  mp4,             // progressive: one index for the whole file
};

// The encoder's settings are public so that the recording benchmark can give
// ffmpeg's command line the same ones.
//
// The x264 preset. veryfast is the usual choice for live screen capture: at
// 1080p30 it stays well under one core-second per recorded second, while
// ultrafast (no CABAC, no B-pyramid analysis) needs visibly more bits for the
// same picture at the recorder's fixed 3 Mbit/s.
inline constexpr const char* kX264Preset = "veryfast";
// Threading and delay. Frame threads, not the sliced threads of tune
// zerolatency: slices split each picture and repeat per-slice work, which
// cost about a fifth more CPU per recorded second at 1080p30. No lookahead
// (rc-lookahead=0, sync-lookahead=0, so no mbtree) and no B-frames: a frame
// waits only behind the frames the other threads are still encoding, so the
// encoder delay is threads - 1 = 3 frames (100 ms at 30 fps). A crash then
// loses the open fragment (at most 2 s, cut at each keyframe) plus those
// 100 ms, inside the 2.5 s a recording may lose. 4 threads keep 1080p30 in
// real time with room for a busy machine; more threads add delay, not speed
// a recorder needs.
inline constexpr const char* kX264Params =
    "threads=4:sliced-threads=0:rc-lookahead=0:sync-lookahead=0:mbtree=0:bframes=0";

struct SinkWriterAttributes {
  Container container = Container::mp4;
  // Hardware H.264 encoders allowed. The encoders are probed once per process;
  // without one, libx264 is used.
  bool hardware_transforms = false;
  // 1: a new fragment at every keyframe (the only value this backend knows).
  std::optional<std::uint32_t> max_coded_sequences_per_fragment;
  // Writes are synchronous; accepted for the callers that set it.
  bool disable_throttling = false;
};

struct EncoderParams {
  std::optional<std::uint32_t> gop_size;  // frames between keyframes, at most
};

class SinkWriter {
 public:
  // Creates the file.
  static MediaResult<std::unique_ptr<SinkWriter>> create(const std::filesystem::path& path,
                                                         const SinkWriterAttributes& attributes);
  // Without finalize the file is closed as it stands (no trailer).
  virtual ~SinkWriter() = default;

  // An output type: h264 or aac (encoded), or a native type (copied).
  virtual MediaResult<std::uint32_t> add_stream(const MediaType& output) = 0;
  // The input of an added stream: rgb32 for h264, pcm (16-bit) for aac, the
  // same native type for a copied stream. Opens the encoder.
  virtual MediaResult<void> set_input_media_type(std::uint32_t stream, const MediaType& input,
                                                 const EncoderParams* params) = 0;
  virtual MediaResult<void> begin_writing() = 0;
  // Video: one picture of the input size; a sample whose buffer is the one of
  // the previous video sample is not converted again. Audio: any number of
  // whole sample frames, at the running sample count. Copied: as stored.
  virtual MediaResult<void> write_sample(std::uint32_t stream, const MediaSample& sample) = 0;
  // A gap in a stream; nothing is written.
  virtual MediaResult<void> send_stream_tick(std::uint32_t stream, std::int64_t time) = 0;
  // Drains the encoders, writes the index and closes the file.
  virtual MediaResult<void> finalize() = 0;

  // The encoder of an encoded stream ("libx264", "h264_vaapi", "aac"), or ""
  // for a copied stream or before set_input_media_type.
  virtual std::string encoder_name(std::uint32_t stream) const = 0;
  // How many RGB32 pictures of a video stream were converted to YUV so far
  // (a repeated buffer is not converted again).
  virtual std::uint64_t pictures_converted(std::uint32_t stream) const = 0;

  // An uninitialised buffer of max_length bytes for the next input sample,
  // with an id of its own. The FFmpeg writer recycles the bytes of buffers
  // nobody holds any more (this default just creates one), so a recorder
  // filling one full picture a frame does not map, fault in and zero fresh
  // memory for each (at 1080p that is 8 MB a frame, more CPU than the YUV
  // conversion). Every byte the sample covers must be written.
  virtual MediaResult<std::shared_ptr<MediaBuffer>> input_buffer(std::size_t max_length);
};

// Test hooks for the once-per-process hardware probe.
// Forgets the probe's outcome, so the next hardware-allowed stream probes again.
void reset_hardware_probe_for_testing();
// Marks the probe as done with this encoder found (it is then used and must
// open for real), or with none found for an empty name.
void set_hardware_probe_result_for_testing(const std::string& encoder_name);
// How many times the probe ran in this process.
std::uint32_t hardware_probe_runs();

}  // namespace zuvor::platform::media
