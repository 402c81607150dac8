/*
 * Writes captured frames and PCM audio into a fragmented MP4 through a sink writer, and holds the
 * media startup and error text helpers. open_fmp4_writer sets up the encoder in hardware, else in
 * software; frame_timestamp then turns a frame's clock into recording time for the write calls.
 * Fmp4Writer is the state they share: video is gated and keyed by the times already written, audio
 * is placed by the sample frames already written. No lock is taken here, so calls on one writer
 * must not overlap. finalize_fmp4_writer consumes the writer and comes last.
 */
#include "video/fmp4_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "telemetry/telemetry.h"

namespace zuvor::video {
namespace {

// Products of ticks and sample frames are taken in 128 bits so that they do not overflow, and
// signed, so that audio ahead of the video gives a negative gap.
__extension__ using i128 = __int128;

// The AAC track's bit rate, as bytes per second (128 kbit/s).
constexpr std::uint32_t kAac_bytes_per_s = 16'000;
// H.264 Main.
constexpr std::uint32_t kH264MainProfile = 77;
constexpr std::uint32_t kProgressive = 2;

std::string text_of(const char* step, const media::MediaError& error) { return media_error_text(step, error); }

// Decides whether the next video sample must be a keyframe, so that a
// fragment is cut at least every 60 frames or 2 s of media time.
bool keyframe_due(const Fmp4Writer& writer, std::int64_t time) {
  // Nothing can be decoded before a keyframe, so the first sample must be one. After that the
  // frame count rules at full rate and the elapsed time rules when frames arrive sparsely.
  if (!writer.last_keyframe_time) return true;
  return writer.frames_since_keyframe >= kKeyframeSpacingFrames ||
         time - *writer.last_keyframe_time >= kKeyframeSpacingTicks;
}

void note_video_written(Fmp4Writer& writer, std::int64_t time, bool keyframe) {
  if (keyframe) {
    writer.last_keyframe_time = time;
    // The keyframe counts as the first frame of its group, so with a spacing of 60 the 61st sample
    // is the next one forced.
    writer.frames_since_keyframe = 1;
  } else {
    ++writer.frames_since_keyframe;
  }
}

Status write_video_sample(Fmp4Writer& writer, std::shared_ptr<const media::MediaBuffer> buffer, std::int64_t time,
                          const char* step) {
  auto sample = build_media_sample(std::move(buffer), time, kVideoSampleDuration_ticks);
  sample.force_keyframe = keyframe_due(writer, time);
  if (auto written = writer.sink_writer->write_sample(writer.video_stream_index, sample); !written)
    return fail(text_of(step, written.error()));
  // Noted only after the sink has taken the sample; if a forced keyframe fails, the next sample is
  // still due as one.
  note_video_written(writer, time, sample.force_keyframe);
  return {};
}

// Clamps at the 32-bit maximum instead of wrapping: 4294967290 + 10 would wrap to 4 and put a
// crop's right edge left of its start.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

}  // namespace

// ---- Shared routines -------------------------------------------------------

std::string media_error_detail(const media::MediaError& error) {
  // Eight hex digits with 0x and the brackets make 12 characters, which fit with the terminator.
  char code[16];
  std::snprintf(code, sizeof code, "(0x%08X)", error.code);
  if (error.message.empty()) return code;
  return error.message + " " + code;
}

std::string media_error_text(std::string_view context, const media::MediaError& error) {
  std::string text(context);
  text += media_error_detail(error);
  return text;
}

Status mf_startup() {
  if (!media::media_startup()) return fail(std::string("MFStartup failed"));
  return {};
}

Result<std::unique_ptr<media::SourceReader>> open_source_reader(const std::filesystem::path& path) {
  if (auto started = mf_startup(); !started) return fail(started.error());
  auto reader = media::SourceReader::open(path);
  if (!reader) return fail(text_of("MFCreateSourceReaderFromURL: ", reader.error()));
  return std::move(*reader);
}

Result<std::uint64_t> probe_media_duration(const std::filesystem::path& path) {
  auto reader = open_source_reader(path);
  if (!reader) return fail(reader.error());
  auto duration = (*reader)->duration();
  if (!duration) return fail(text_of("MF_PD_DURATION: ", duration.error()));
  return *duration;
}

Result<media::SinkWriterAttributes> create_mf_attributes(std::uint32_t) { return media::SinkWriterAttributes{}; }

media::MediaSample build_media_sample(std::shared_ptr<const media::MediaBuffer> buffer, std::int64_t time,
                                      std::int64_t duration) {
  media::MediaSample sample;
  sample.buffer = std::move(buffer);
  sample.time = time;
  sample.duration = duration;
  return sample;
}

// ---- Opening ---------------------------------------------------------------

Result<AudioStream> configure_aac_stream(media::SinkWriter& sink_writer, std::uint32_t sample_rate,
                                         std::uint32_t channels) {
  // Checked before the stream is added, so an unsupported rate leaves the sink writer untouched
  // and the error names the rate.
  if (sample_rate != 48'000 && sample_rate != 44'100)
    return fail("AAC cannot encode " + std::to_string(sample_rate) + " Hz input");
  media::MediaType out;
  out.major = media::Major::audio;
  out.subtype = media::Subtype::aac;
  out.bits_per_sample = 16;
  out.samples_per_second = sample_rate;
  out.num_channels = channels;
  out.avg_bytes_per_second = kAac_bytes_per_s;
  auto index = sink_writer.add_stream(out);
  if (!index) return fail(text_of("AddStream audio: ", index.error()));
  media::MediaType in;
  in.major = media::Major::audio;
  in.subtype = media::Subtype::pcm;
  in.bits_per_sample = 16;
  in.samples_per_second = sample_rate;
  in.num_channels = channels;
  // A 16-bit sample takes two bytes, so stereo at 48000 Hz has blocks of 4 bytes and 192000 bytes
  // a second.
  in.block_alignment = channels * 2;
  in.avg_bytes_per_second = channels * 2 * sample_rate;
  if (auto set = sink_writer.set_input_media_type(*index, in, nullptr); !set)
    return fail(text_of("SetInputMediaType audio: ", set.error()));
  return AudioStream{*index, sample_rate, channels, 0};
}

Result<Fmp4Writer> configure_sink_writer(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t bitrate, const std::optional<RecordingAudioFormat>& audio,
                                         bool hardware) {
  auto attributes = create_mf_attributes(3);
  if (!attributes) return fail(attributes.error());
  attributes->container = media::Container::fragmented_mp4;
  attributes->hardware_transforms = hardware;
  // Together with the forced keyframes this limits a fragment to one keyframe group, which bounds
  // how much of a cut-off recording is lost.
  attributes->max_coded_sequences_per_fragment = 1;
  auto sink = media::SinkWriter::create(path, *attributes);
  if (!sink) return fail(text_of("MFCreateSinkWriterFromURL: ", sink.error()));

  media::MediaType out;
  out.major = media::Major::video;
  out.subtype = media::Subtype::h264;
  out.avg_bitrate = bitrate;
  out.interlace_mode = kProgressive;
  out.width = width;
  out.height = height;
  out.frame_rate_num = 30;
  out.frame_rate_den = 1;
  out.mpeg2_profile = kH264MainProfile;
  out.max_keyframe_spacing = kKeyframeSpacingFrames;
  auto video_index = (*sink)->add_stream(out);
  if (!video_index) return fail(text_of("AddStream video: ", video_index.error()));

  media::MediaType in;
  in.major = media::Major::video;
  in.subtype = media::Subtype::rgb32;
  in.interlace_mode = kProgressive;
  in.width = width;
  in.height = height;
  in.frame_rate_num = 30;
  in.frame_rate_den = 1;
  in.default_stride = static_cast<std::int32_t>(width * 4);
  in.all_samples_independent = true;
  media::EncoderParams params;
  params.gop_size = kKeyframeSpacingFrames;
  if (auto set = (*sink)->set_input_media_type(*video_index, in, &params); !set)
    return fail(text_of("SetInputMediaType video: ", set.error()));

  Fmp4Writer writer;
  if (audio) {
    auto stream = configure_aac_stream(**sink, audio->sample_rate, audio->channels);
    if (!stream) return fail(stream.error());
    writer.audio = *stream;
  }
  // Both streams and their input types have to be in place before writing begins. The sink moves
  // into the writer only after this succeeds, so a failed setup hands out no half-configured
  // writer.
  if (auto began = (*sink)->begin_writing(); !began) return fail(text_of("BeginWriting: ", began.error()));
  writer.sink_writer = std::move(*sink);
  writer.video_stream_index = *video_index;
  writer.encode_width = width;
  writer.encode_height = height;
  return writer;
}

Result<Fmp4Writer> open_fmp4_writer(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t bitrate, const std::optional<RecordingAudioFormat>& audio) {
  if (auto started = mf_startup(); !started) return fail(started.error());
  // Tested before the rounding below, which would turn a side of 1 into 0. Clearing the lowest bit
  // makes 1281x721 into 1280x720, as H.264 with 4:2:0 colour needs even sides.
  if (width <= 1 || height <= 1)
    return fail("capture size " + std::to_string(width) + "x" + std::to_string(height) + " is too small to encode");
  const std::uint32_t even_width = width & ~1u;
  const std::uint32_t even_height = height & ~1u;
  // Both attempts use the same path and sizes and differ only in the hardware flag. If the second
  // fails too, the returned text carries both reasons.
  auto hardware = configure_sink_writer(path, even_width, even_height, bitrate, audio, true);
  if (hardware) return hardware;
  telemetry::add_breadcrumb("windows_fmp4_hw_fallback", telemetry::Level::warning,
                            "hardware sink writer setup failed, retrying in software: " + hardware.error());
  auto software = configure_sink_writer(path, even_width, even_height, bitrate, audio, false);
  if (software) return software;
  return fail("hardware: " + hardware.error() + "; software: " + software.error());
}

// ---- Writing ---------------------------------------------------------------

Result<std::int64_t> frame_timestamp(Fmp4Writer& writer, const CapturedFrameSource& frame) {
  auto time = frame.system_relative_time();
  if (!time) return fail("frame timestamp", time.error());
  // The first frame sets the zero point for the whole recording and gets time 0. A later call with
  // an older clock value is clamped to 0 rather than going negative.
  if (!writer.first_frame_time) writer.first_frame_time = *time;
  return std::max<std::int64_t>(0, *time - *writer.first_frame_time);
}

Result<bool> write_video_frame(Fmp4Writer& writer, const CapturedFrameSource& frame,
                               const std::optional<CropRect>& crop, std::int64_t time) {
  // False means the frame came too soon after the last one and was skipped, which is not an error.
  // The time is stored before the readback, so a frame that then fails still uses up its slot.
  if (writer.last_written_video_time && time - *writer.last_written_video_time < kFrameGate_ticks) return false;
  writer.last_written_video_time = time;

  Result<FrameImage> image;
  if (!crop) {
    image = frame.read_back();
    if (!image) return fail("frame readback", image.error());
  } else {
    // Clips the crop to this frame: x 1800 and width 200 on a frame 1920 wide give right 1920, an
    // image 120 pixels wide. The encode size stays as it was, and the copy below fills the rest
    // with zeros.
    const std::uint32_t right = std::min(saturating_add(crop->x, crop->width), frame.width());
    const std::uint32_t bottom = std::min(saturating_add(crop->y, crop->height), frame.height());
    if (crop->x >= right || crop->y >= bottom)
      return fail("region crop " + std::to_string(crop->width) + "x" + std::to_string(crop->height) + "+" +
                  std::to_string(crop->x) + "+" + std::to_string(crop->y) + " is outside the " +
                  std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " frame");
    image = frame.read_back_box(crop->x, crop->y, right, bottom);
    if (!image) return fail("frame crop readback", image.error());
  }

  const std::size_t width = writer.encode_width;
  const std::size_t height = writer.encode_height;
  const std::size_t dst_row = width * 4;
  // Every byte is written below, so a recycled buffer needs no clearing.
  auto buffer = writer.sink_writer->input_buffer(dst_row * height);
  if (!buffer) return fail(text_of("MFCreateMemoryBuffer: ", buffer.error()));
  std::uint8_t* dst = (*buffer)->data();
  // Limited by the encode width, the image width and the pitch, so neither row is overrun. An
  // image 101 pixels wide in a 100 pixel encode copies 400 bytes a row and drops the last column.
  const std::size_t row_bytes = std::min<std::size_t>(std::min<std::size_t>(width, image->width) * 4, image->row_pitch);
  const std::size_t copied_rows = std::min<std::size_t>(height, image->height);
  for (std::size_t r = 0; r < height; ++r) {
    std::uint8_t* row = dst + r * dst_row;
    if (r < copied_rows) {
      std::memcpy(row, image->data + r * image->row_pitch, row_bytes);
      std::memset(row + row_bytes, 0, dst_row - row_bytes);
    } else {
      std::memset(row, 0, dst_row);
    }
  }
  if (auto set = (*buffer)->set_current_length(dst_row * height); !set)
    return fail(text_of("set video buffer length: ", set.error()));
  std::shared_ptr<const media::MediaBuffer> picture = std::move(*buffer);
  if (auto written = write_video_sample(writer, picture, time, "WriteSample video: "); !written)
    return fail(written.error());
  // Kept only after a successful write. The buffer is shared as const, so write_repeated_frame can
  // send it again without copying the pixels.
  writer.last_video_buffer = std::move(picture);
  return true;
}

// Sends the last picture again at a new time. Before the first picture, or within the gate that
// new frames also obey, it writes nothing and still reports success.
Status write_repeated_frame(Fmp4Writer& writer, std::int64_t time) {
  if (!writer.last_video_buffer) return {};
  if (writer.last_written_video_time && time - *writer.last_written_video_time < kFrameGate_ticks) return {};
  writer.last_written_video_time = time;
  return write_video_sample(writer, writer.last_video_buffer, time, "WriteSample repeated video: ");
}

void write_audio_chunk(Fmp4Writer& writer, std::int64_t video_clock, std::span<const std::uint8_t> pcm) {
  if (!writer.audio) return;
  AudioStream& audio = *writer.audio;
  const std::size_t block = std::size_t{audio.channels} * 2;
  const i128 rate = audio.sample_rate;
  std::uint64_t n = pcm.size() / block;

  // Where the audio would end if this chunk followed directly on what is written. Past the
  // threshold, silence goes in front so that the chunk ends kAudioCatchUpLead behind the video
  // clock; smaller gaps are left alone.
  const i128 audio_end = (static_cast<i128>(audio.sample_frames_written) + n) * kTicksPerSecond / rate;
  const i128 gap = static_cast<i128>(video_clock) - audio_end;
  std::uint64_t pad = 0;
  if (gap > kAudioCatchUpThreshold)
    pad = static_cast<std::uint64_t>((gap - kAudioCatchUpLead) * rate / kTicksPerSecond);
  // Counts whole sample frames, silence included. Stereo has 4-byte blocks, so 3 frames of padding
  // and 10 bytes of PCM give 22 / 4 = 5 frames: 12 bytes of silence, 8 of sound, and 2 bytes
  // dropped. An empty chunk can still write silence.
  n = (pad * block + pcm.size()) / block;
  if (n == 0) return;

  // Derived from the running total rather than by adding up durations, so the rounding of single
  // chunks does not build up into drift.
  const i128 time = static_cast<i128>(audio.sample_frames_written) * kTicksPerSecond / rate;
  const i128 duration = static_cast<i128>(n) * kTicksPerSecond / rate;
  // Audio failures do not reach the caller, so video can go on. Only the first one per writer is
  // sent to telemetry, which keeps a lasting fault from reporting on every chunk.
  auto fail_once = [&](const std::string& text) {
    if (writer.audio_failure_reported) return;
    writer.audio_failure_reported = true;
    telemetry::capture_failure("windows_fmp4_write_audio", "fragmented MP4 audio write failed: " + text,
                               telemetry::Level::error);
  };
  auto buffer = media::MediaBuffer::create(n * block);
  if (!buffer) return fail_once(text_of("MFCreateMemoryBuffer audio: ", buffer.error()));
  // Silence first, then as much of the chunk as fills whole sample frames.
  const std::size_t silence = pad * block;
  std::memset((*buffer)->data(), 0, silence);
  std::memcpy((*buffer)->data() + silence, pcm.data(), n * block - silence);
  if (auto set = (*buffer)->set_current_length(n * block); !set)
    return fail_once(text_of("set audio buffer length: ", set.error()));
  auto sample =
      build_media_sample(std::move(*buffer), static_cast<std::int64_t>(time), static_cast<std::int64_t>(duration));
  if (auto written = writer.sink_writer->write_sample(audio.stream_index, sample); !written)
    return fail_once(text_of("WriteSample audio: ", written.error()));
  // Advanced only on success. After a failed write the count stays behind, so a later chunk sees
  // the wider gap and can fill it with silence.
  audio.sample_frames_written += n;
}

Status finalize_fmp4_writer(Fmp4Writer writer) {
  auto finalized = writer.sink_writer->finalize();
  // The sink and the last picture are released before the result is looked at, so a failed
  // finalize lets go of them as well.
  writer.sink_writer.reset();
  writer.last_video_buffer.reset();
  if (!finalized) return fail(text_of("sink writer Finalize: ", finalized.error()));
  return {};
}

}  // namespace zuvor::video
