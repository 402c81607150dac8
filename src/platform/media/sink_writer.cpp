// Linux backend of the sink writer: libavformat's mp4 muxer, libx264 (or a
// hardware H.264 encoder), the native AAC encoder, and libyuv for BGRA to
// YUV.
#include "platform/media/sink_writer.h"

#include <libyuv/convert_from_argb.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/media/av_common.h"

namespace zuvor::platform::media {
namespace {

// The size the hardware encoders are probed at: small enough to be quick,
// large enough that every encoder accepts it.
constexpr int kProbeWidth_px = 1280;
// The video track's clock. Frames 333,333 (100-ns) apart land on exactly
// 1,000 units each for hours, so players and probes see 30/1 and not
// 10000000/333333; 33 us is far finer than any frame time the recorder uses.
constexpr AVRational kVideoTrackTimeBase{1, 30'000};
constexpr int kProbeHeight_px = 720;

// Every access to the probe result takes the mutex. `done` is separate from `encoder` because an
// empty name is also a valid outcome: it means the probe ran and found nothing, or the encoder it
// found was dropped later.
struct HardwareProbe {
  std::mutex mutex;
  bool done = false;
  std::string encoder;  // empty: none usable
  // Counts real probes only. Setting a result for a test does not raise it, and resetting the
  // probe does not clear it.
  std::uint32_t runs = 0;
};
HardwareProbe& hardware_probe() {
  static HardwareProbe probe;
  return probe;
}

// avformat_free_context does not close the output file, so the file is closed first. After a
// successful finalize `pb` is already null and only the context is freed; a writer dropped earlier
// still gets its file closed here, but without a trailer.
struct FormatContextDeleter {
  void operator()(AVFormatContext* f) const {
    if (f && f->pb) av().avio_closep(&f->pb);
    av().avformat_free_context(f);
  }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { av().swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av().av_audio_fifo_free(f); }
};
struct BufferPoolDeleter {
  // The pool itself goes once the last of its buffers is released.
  void operator()(AVBufferPool* p) const { av().av_buffer_pool_uninit(&p); }
};
// Gives up one reference only. The encoder context holds its own reference to the frame pool, so
// either side may go first.
struct BufferRefDeleter {
  void operator()(AVBufferRef* b) const { av().av_buffer_unref(&b); }
};
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;

// Everything but libx264 counts as hardware, so pass only H.264 encoder names here.
bool is_hardware(const std::string& name) { return name != "libx264"; }

// The pixel format a given encoder is fed from system memory.
AVPixelFormat sw_format_for(const std::string& encoder) {
  // NV12 matches the `sw_format` of the VAAPI frame pool in open_h264_encoder. write_video picks
  // its conversion from the picture's format, so a new format here needs a conversion there too.
  if (encoder == "h264_vaapi" || encoder == "h264_qsv") return AV_PIX_FMT_NV12;
  return AV_PIX_FMT_YUV420P;
}

struct OpenedEncoder {
  CodecContextPtr context;
  BufferRefPtr hw_frames;  // vaapi: the pool frames are uploaded into
};

// Opens an H.264 encoder by name for the given picture.
MediaResult<OpenedEncoder> open_h264_encoder(const std::string& name, int width, int height, std::int64_t bitrate,
                                             int gop, bool global_header) {
  // Each failure below returns early; the smart pointers in `opened` then free whatever was
  // already allocated.
  const AVCodec* codec = av().avcodec_find_encoder_by_name(name.c_str());
  if (!codec) return av_fail(AVERROR_ENCODER_NOT_FOUND);
  OpenedEncoder opened;
  opened.context.reset(av().avcodec_alloc_context3(codec));
  if (!opened.context) return av_fail(AVERROR(ENOMEM));
  AVCodecContext* c = opened.context.get();
  c->width = width;
  c->height = height;
  // Sample times are in the same 100-ns units, so write_video can use them as pts unchanged; drain
  // converts them to the track's clock.
  c->time_base = kHundredNs;
  c->framerate = AVRational{30, 1};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->bit_rate = bitrate;
  c->gop_size = gop;
  // Without B-frames, pictures leave the encoder in the order they went in. drain relies on this
  // when it drops all durations up to the packet's pts.
  c->max_b_frames = 0;
  c->profile = FF_PROFILE_H264_MAIN;
  // libyuv's ARGBToI420 and ARGBToNV12 produce BT.601 limited range.
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_primaries = AVCOL_PRI_SMPTE170M;
  c->color_trc = AVCOL_TRC_SMPTE170M;
  c->field_order = AV_FIELD_PROGRESSIVE;
  // Puts the parameter sets into the context's extradata instead of the packets; open_video copies
  // them from there into the track's codec parameters.
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->pix_fmt = sw_format_for(name);
  AVDictionary* options = nullptr;
  if (name == "libx264") {
    av().av_dict_set(&options, "preset", kX264Preset, 0);
    av().av_dict_set(&options, "x264-params", kX264Params, 0);
    av().av_dict_set(&options, "profile", "main", 0);
    av().av_dict_set(&options, "forced-idr", "1", 0);
  } else if (name == "h264_nvenc" || name == "h264_qsv") {
    av().av_dict_set(&options, "profile", "main", 0);
  }
  // VAAPI encodes surfaces on the device, not system memory. It therefore needs a device and a
  // pool of surfaces, and both must be attached to the context before avcodec_open2.
  if (name == "h264_vaapi") {
    AVBufferRef* device = nullptr;
    int rc = av().av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
    if (rc < 0) return av_fail(rc);
    // Drops the local device reference at the end of this block; the frames context made next
    // keeps its own.
    BufferRefPtr device_ref(device);
    opened.hw_frames.reset(av().av_hwframe_ctx_alloc(device));
    if (!opened.hw_frames) return av_fail(AVERROR(ENOMEM));
    auto* frames = reinterpret_cast<AVHWFramesContext*>(opened.hw_frames->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = width;
    frames->height = height;
    frames->initial_pool_size = 20;
    rc = av().av_hwframe_ctx_init(opened.hw_frames.get());
    if (rc < 0) return av_fail(rc);
    c->pix_fmt = AV_PIX_FMT_VAAPI;
    // A second reference to the pool: the codec owns this one, and `opened.hw_frames` stays
    // available for write_video to draw surfaces from.
    c->hw_frames_ctx = av().av_buffer_ref(opened.hw_frames.get());
  }
  int rc = av().avcodec_open2(c, codec, &options);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
  // result is checked, on success and failure alike.
  av().av_dict_free(&options);
  if (rc < 0) return av_fail(rc);
  return opened;
}

// Finds the first hardware encoder that opens here. Runs once per process.
std::string probe_hardware_encoder() {
  // Without the libraries no encoder opens: libx264's open then reports it.
  if (!media_startup()) return {};
  // The encoders that cannot open here say so on the console; the probe's
  // outcome is all that matters.
  const int level = av().av_log_get_level();
  av().av_log_set_level(AV_LOG_QUIET);
  // Puts the old level back on every return path, including the one from inside the loop. The
  // level is process-wide, so libav* messages from other threads are dropped too while the probe
  // runs.
  struct Restore {
    int level;
    ~Restore() { av().av_log_set_level(level); }
  } restore{level};
  std::vector<std::string> candidates;
  std::error_code ec;
  // VAAPI is tried only when this render node exists. The error_code overload turns a failed
  // lookup into "no" instead of an exception. The order of the list is the order of preference.
  if (std::filesystem::exists("/dev/dri/renderD128", ec)) candidates.push_back("h264_vaapi");
  candidates.push_back("h264_nvenc");
  candidates.push_back("h264_qsv");
  for (const auto& name : candidates) {
    // The opened encoder is a temporary that closes again at once; only its name is kept. A pass
    // proves this one size and bit rate, so a later open with other settings can still fail.
    if (open_h264_encoder(name, kProbeWidth_px, kProbeHeight_px, 3'000'000, 60, false)) return name;
  }
  return {};
}

// The encoder a hardware-allowed stream should try first ("" for none).
std::string hardware_encoder_choice() {
  auto& probe = hardware_probe();
  // The lock is held during the probe itself, so streams opened at the same time wait for one
  // result instead of probing side by side.
  std::lock_guard lock(probe.mutex);
  if (!probe.done) {
    probe.encoder = probe_hardware_encoder();
    probe.done = true;
    ++probe.runs;
  }
  return probe.encoder;
}

// A hardware encoder that passed the probe but failed a real open is not
// tried again in this process.
void forget_hardware_encoder() {
  auto& probe = hardware_probe();
  std::lock_guard lock(probe.mutex);
  // `done` stays true, so later calls of hardware_encoder_choice return the empty name without a
  // new probe, and open_video then uses libx264.
  probe.encoder.clear();
}

// The state of one track. `kind` starts as pending and is set by set_input_media_type as its last
// step, so a first set-up that fails halfway leaves the stream pending and begin_writing refuses
// it.
struct Stream {
  enum class Kind { pending, video, audio, copy };
  Kind kind = Kind::pending;
  // Borrowed: the format context owns the AVStream.
  AVStream* av_stream = nullptr;
  MediaType output;
  std::string encoder_name;
  OpenedEncoder encoder;
  // Video.
  FramePtr picture;                    // the converted picture, system memory
  FramePtr hw_picture;                 // vaapi upload target
  // Buffer ids start at 1, so 0 matches no buffer and the first write converts.
  std::uint64_t converted_buffer = 0;  // id of the buffer the picture holds
  std::int32_t input_stride = 0;
  // Stays below the number of samples written when the same buffer is written several times in a
  // row.
  std::uint64_t conversions = 0;
  // Keys are in 100-ns units, the video encoder's time base. write_video adds entries and drain
  // removes them.
  std::map<std::int64_t, std::int64_t> durations;  // pts -> duration, for packets
  // Audio.
  std::unique_ptr<SwrContext, SwrDeleter> resampler;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
  // Audio time is a running count of sample frames: with frames of 1,024 the pts go 0, 1024, 2048.
  // The times of incoming audio samples are not read, so a gap between them does not appear in the
  // file.
  std::int64_t next_audio_pts = 0;
  std::uint32_t channels = 0;
  // Copy.
  AVRational copy_time_base{1, 1};
};

// Writes one mp4 file from several tracks, each encoded or copied as stored. Calls go in order:
// add_stream, set_input_media_type for each stream, begin_writing, write_sample, finalize. Encoded
// tracks pass through drain and copied ones through write_copy; both end in mux. All tracks share
// the one `packet_`, which must be blank again after each use, and nothing here locks, so calls on
// one writer must not overlap.
class FfmpegSinkWriter final : public SinkWriter {
 public:
  FfmpegSinkWriter(std::unique_ptr<AVFormatContext, FormatContextDeleter> format, SinkWriterAttributes attributes)
      : format_(std::move(format)), attributes_(attributes), packet_(av().av_packet_alloc()) {}

  MediaResult<std::uint32_t> add_stream(const MediaType& output) override {
    // The header written by begin_writing fixes the set of tracks, so none can be added after it.
    if (began_) return std::unexpected(layer_error(kErrInvalidRequest, "stream added after begin writing"));
    const bool copy = output.native != nullptr;
    if (!copy && !(output.major == Major::video && output.subtype == Subtype::h264) &&
        !(output.major == Major::audio && output.subtype == Subtype::aac))
      return std::unexpected(layer_error(kErrInvalidMediaType, "unsupported output type"));
    AVStream* st = av().avformat_new_stream(format_.get(), nullptr);
    if (!st) return av_fail(AVERROR(ENOMEM));
    Stream stream;
    stream.av_stream = st;
    stream.output = output;
    if (copy) {
      int rc = av().avcodec_parameters_copy(st->codecpar, output.native->parameters);
      if (rc < 0) return av_fail(rc);
      // The tag comes from the source's container and may not be valid in mp4; 0 lets the muxer
      // choose its own.
      st->codecpar->codec_tag = 0;
      // Only a request: avformat_write_header may pick another time base, which is why write_copy
      // reads it from the stream again for each packet.
      st->time_base = output.native->time_base;
      st->avg_frame_rate = output.native->frame_rate;
      stream.copy_time_base = output.native->time_base;
    }
    streams_.push_back(std::move(stream));
    return static_cast<std::uint32_t>(streams_.size() - 1);
  }

  MediaResult<void> set_input_media_type(std::uint32_t index, const MediaType& input,
                                         const EncoderParams* params) override {
    if (index >= streams_.size()) return std::unexpected(layer_error(kErrInvalidStreamNumber, ""));
    if (began_) return std::unexpected(layer_error(kErrInvalidRequest, "input type set after begin writing"));
    Stream& s = streams_[index];
    if (s.output.native) {
      // Compares the pointers, not the contents: the input must carry the very same native object
      // that was given to add_stream.
      if (input.native != s.output.native)
        return std::unexpected(layer_error(kErrInvalidMediaType, "a copied stream takes its own native type"));
      s.kind = Stream::Kind::copy;
      return {};
    }
    if (s.output.major == Major::video) return open_video(s, input, params);
    return open_audio(s, input);
  }

  MediaResult<void> begin_writing() override {
    if (began_) return std::unexpected(layer_error(kErrInvalidRequest, "begin writing called twice"));
    // The muxer needs every track's codec parameters for the header, and an encoded track gets
    // them only when its input type is set.
    for (const auto& s : streams_)
      if (s.kind == Stream::Kind::pending)
        return std::unexpected(layer_error(kErrInvalidMediaType, "a stream has no input type"));
    AVDictionary* options = nullptr;
    if (attributes_.container == Container::fragmented_mp4) {
      // `empty_moov` writes a header without samples up front and `frag_keyframe` starts a new
      // fragment at each video keyframe, so finished fragments can be read even if finalize never
      // runs. With keyframes 60 pictures apart at 30 a second, a fragment holds 2 seconds.
      av().av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
      // Each packet write ends with a flush, so a fragment is in the kernel's
      // hands as soon as the muxer cuts it.
      format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
      format_->flush_packets = 1;
    }
    int rc = av().avformat_write_header(format_.get(), &options);
    av().av_dict_free(&options);
    if (rc < 0) return av_fail(rc);
    // Set only once the header is written; after a failure the writer still refuses samples.
    began_ = true;
    return {};
  }

  MediaResult<void> write_sample(std::uint32_t index, const MediaSample& sample) override {
    if (index >= streams_.size()) return std::unexpected(layer_error(kErrInvalidStreamNumber, ""));
    if (!began_ || finalized_) return std::unexpected(layer_error(kErrInvalidRequest, "writer is not writing"));
    if (!sample.buffer) return av_fail(AVERROR(EINVAL));
    Stream& s = streams_[index];
    switch (s.kind) {
      case Stream::Kind::video:
        return write_video(index, s, sample);
      case Stream::Kind::audio:
        return write_audio(index, s, sample);
      case Stream::Kind::copy:
        return write_copy(index, s, sample);
      // begin_writing refuses pending streams and no stream can be added after it, so this case
      // only completes the switch.
      case Stream::Kind::pending:
        break;
    }
    return std::unexpected(layer_error(kErrInvalidRequest, "stream has no input type"));
  }

  // Writes nothing. Video and copied samples carry their own times, so a gap shows up as a jump
  // between two of them.
  MediaResult<void> send_stream_tick(std::uint32_t index, std::int64_t) override {
    if (index >= streams_.size()) return std::unexpected(layer_error(kErrInvalidStreamNumber, ""));
    return {};
  }

  MediaResult<void> finalize() override {
    if (!began_ || finalized_) return std::unexpected(layer_error(kErrInvalidRequest, "writer is not writing"));
    // Set before any work, so finalize runs at most once: after a failure below, a second call and
    // any further write get kErrInvalidRequest.
    finalized_ = true;
    for (std::uint32_t i = 0; i < streams_.size(); ++i) {
      Stream& s = streams_[i];
      // write_audio leaves less than one full frame in the FIFO, so a single short frame empties
      // it. This must precede the null frame below, after which the encoder takes no more input.
      if (s.kind == Stream::Kind::audio) {
        // The last partial frame: the AAC encoder takes a short last frame.
        if (int left = av().av_audio_fifo_size(s.fifo.get()); left > 0)
          if (auto r = encode_audio_frame(i, s, left); !r) return r;
      }
      if (s.kind == Stream::Kind::video || s.kind == Stream::Kind::audio) {
        // A null frame tells the encoder that the input has ended; drain then collects the packets
        // it was still holding until it reports end of file.
        int rc = av().avcodec_send_frame(s.encoder.context.get(), nullptr);
        if (rc < 0) return av_fail(rc);
        if (auto r = drain(i, s); !r) return r;
      }
    }
    // Comes after all encoders are drained, as no packet may follow the trailer. In a plain mp4
    // this step writes the index that players need.
    int rc = av().av_write_trailer(format_.get());
    if (rc < 0) return av_fail(rc);
    // Closing flushes the last buffered bytes, so a late write error surfaces here. It also sets
    // `pb` to null, which keeps the deleter from closing the file twice.
    rc = av().avio_closep(&format_->pb);
    if (rc < 0) return av_fail(rc);
    return {};
  }

  MediaResult<std::shared_ptr<MediaBuffer>> input_buffer(std::size_t max_length) override {
    // The pool serves one size at a time. Another size replaces it, while buffers still in use
    // from the old pool stay valid; switching between sizes on each call would lose the benefit of
    // recycling.
    if (!input_pool_ || input_pool_size_ != max_length) {
      // Padded as libav* wants input buffers, like MediaBuffer::create.
      input_pool_.reset(av().av_buffer_pool_init(max_length + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
      if (!input_pool_) return av_fail(AVERROR(ENOMEM));
      input_pool_size_ = max_length;
    }
    auto storage = std::make_unique<MediaBuffer::Storage>();
    storage->ref = av().av_buffer_pool_get(input_pool_.get());
    if (!storage->ref) return av_fail(AVERROR(ENOMEM));
    std::uint8_t* data = storage->ref->data;
    // Recycled bytes keep their old contents, so the padding is cleared on each call. The payload
    // is not cleared; the caller fills it.
    std::memset(data + max_length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // adopt hands out a new id even when the bytes are recycled. Without that, write_video would
    // take a new picture for the one it has already converted.
    auto buffer = MediaBuffer::adopt(std::move(storage), data, max_length);
    // adopt sets the length to the full size. Back at 0, the caller must set the real length after
    // filling the buffer, or write_video refuses it as too short.
    if (auto r = buffer->set_current_length(0); !r) return std::unexpected(r.error());
    return buffer;
  }

  std::string encoder_name(std::uint32_t index) const override {
    return index < streams_.size() ? streams_[index].encoder_name : std::string();
  }

  std::uint64_t pictures_converted(std::uint32_t index) const override {
    return index < streams_.size() ? streams_[index].conversions : 0;
  }

 private:
  // Asked before an encoder is opened, since the flag has no effect on one that is already open.
  bool global_header() const { return (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

  MediaResult<void> open_video(Stream& s, const MediaType& input, const EncoderParams* params) {
    const MediaType& out = s.output;
    if (input.major != Major::video || input.subtype != Subtype::rgb32 || input.width != out.width ||
        input.height != out.height)
      return std::unexpected(layer_error(kErrInvalidMediaType, "video input must be RGB32 of the output size"));
    // 4:2:0 video stores one chroma sample for each 2x2 block of pixels, so a size such as
    // 1279x720 is refused.
    if (out.width < 2 || out.height < 2 || out.width % 2 || out.height % 2)
      return std::unexpected(layer_error(kErrInvalidMediaType, "H.264 needs an even size of at least 2x2"));
    if (out.interlace_mode != 0 && out.interlace_mode != 2)
      return std::unexpected(layer_error(kErrInvalidMediaType, "only progressive video is encoded"));
    // An explicit `gop_size` wins and is taken as given; next comes the output type's keyframe
    // spacing, where 0 means unset; the last resort is 60 pictures.
    const int gop = params && params->gop_size
                        ? static_cast<int>(*params->gop_size)
                        : (out.max_keyframe_spacing ? static_cast<int>(out.max_keyframe_spacing) : 60);
    std::string name = "libx264";
    if (attributes_.hardware_transforms) {
      if (std::string hw = hardware_encoder_choice(); !hw.empty()) name = hw;
    }
    auto opened = open_h264_encoder(name, static_cast<int>(out.width), static_cast<int>(out.height), out.avg_bitrate,
                                    gop, global_header());
    if (!opened) {
      // There is no fallback within this call: the error is returned. Since the encoder is now
      // forgotten, setting the input type again opens libx264.
      if (is_hardware(name)) forget_hardware_encoder();
      return std::unexpected(opened.error());
    }
    s.encoder = std::move(*opened);
    s.encoder_name = name;
    // Without a stride the rows are taken as tightly packed at 4 bytes a pixel, for example 7,680
    // bytes for a width of 1920.
    s.input_stride = input.default_stride.value_or(static_cast<std::int32_t>(input.width * 4));
    s.picture.reset(av().av_frame_alloc());
    if (!s.picture) return av_fail(AVERROR(ENOMEM));
    // The system-memory format, not the context's `pix_fmt`: for VAAPI the picture is NV12 while
    // the encoder itself takes surfaces.
    s.picture->format = sw_format_for(name);
    s.picture->width = static_cast<int>(out.width);
    s.picture->height = static_cast<int>(out.height);
    s.picture->color_range = AVCOL_RANGE_MPEG;
    s.picture->colorspace = AVCOL_SPC_SMPTE170M;
    if (int rc = av().av_frame_get_buffer(s.picture.get(), 0); rc < 0) return av_fail(rc);
    if (s.encoder.hw_frames) {
      // Only an empty shell; write_video attaches a fresh surface to it for each picture.
      s.hw_picture.reset(av().av_frame_alloc());
      if (!s.hw_picture) return av_fail(AVERROR(ENOMEM));
    }
    // Must follow the open, which is what fills in the extradata and the final codec settings.
    int rc = av().avcodec_parameters_from_context(s.av_stream->codecpar, s.encoder.context.get());
    if (rc < 0) return av_fail(rc);
    s.av_stream->time_base = kVideoTrackTimeBase;
    // Describes the track only, with 30/1 when the type gives no rate. Picture times come from the
    // samples.
    s.av_stream->avg_frame_rate = AVRational{static_cast<int>(out.frame_rate_num ? out.frame_rate_num : 30),
                                             static_cast<int>(out.frame_rate_den ? out.frame_rate_den : 1)};
    s.av_stream->sample_aspect_ratio = AVRational{1, 1};
    s.kind = Stream::Kind::video;
    return {};
  }

  MediaResult<void> open_audio(Stream& s, const MediaType& input) {
    const MediaType& out = s.output;
    // The resampler below changes only the sample format, so rate and channel count must already
    // match. A channel count of 0 is refused here because write_audio divides by the block size
    // derived from it.
    if (input.major != Major::audio || input.subtype != Subtype::pcm || input.bits_per_sample != 16 ||
        input.samples_per_second != out.samples_per_second || input.num_channels != out.num_channels ||
        input.num_channels == 0)
      return std::unexpected(layer_error(kErrInvalidMediaType, "audio input must be 16-bit PCM of the output format"));
    const AVCodec* codec = av().avcodec_find_encoder_by_name("aac");
    if (!codec) return av_fail(AVERROR_ENCODER_NOT_FOUND);
    s.encoder.context.reset(av().avcodec_alloc_context3(codec));
    if (!s.encoder.context) return av_fail(AVERROR(ENOMEM));
    AVCodecContext* c = s.encoder.context.get();
    // FFmpeg's native AAC encoder takes only planar float, hence the resampler and the planar
    // FIFO.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = static_cast<int>(out.samples_per_second);
    av().av_channel_layout_default(&c->ch_layout, static_cast<int>(out.num_channels));
    // The media type gives bytes per second: 24,000 becomes 192,000 bit/s.
    c->bit_rate = static_cast<std::int64_t>(out.avg_bytes_per_second) * 8;
    c->time_base = AVRational{1, c->sample_rate};
    if (global_header()) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = av().avcodec_open2(c, codec, nullptr); rc < 0) return av_fail(rc);
    SwrContext* swr = nullptr;
    int rc = av().swr_alloc_set_opts2(&swr, &c->ch_layout, AV_SAMPLE_FMT_FLTP, c->sample_rate, &c->ch_layout,
                                      AV_SAMPLE_FMT_S16, c->sample_rate, 0, nullptr);
    if (rc < 0) return av_fail(rc);
    // Takes ownership before swr_init, so a failed init frees the context too.
    s.resampler.reset(swr);
    if (rc = av().swr_init(swr); rc < 0) return av_fail(rc);
    // `frame_size` is known only after the open; for 1,024 the FIFO starts with room for 4,096
    // sample frames and grows by itself when more is written.
    s.fifo.reset(av().av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, static_cast<int>(out.num_channels), c->frame_size * 4));
    if (!s.fifo) return av_fail(AVERROR(ENOMEM));
    s.channels = out.num_channels;
    s.encoder_name = "aac";
    rc = av().avcodec_parameters_from_context(s.av_stream->codecpar, c);
    if (rc < 0) return av_fail(rc);
    s.av_stream->time_base = c->time_base;
    s.kind = Stream::Kind::audio;
    return {};
  }

  MediaResult<void> write_video(std::uint32_t index, Stream& s, const MediaSample& sample) {
    const auto& buffer = *sample.buffer;
    // For 1920x1080 tightly packed this is 7,680 * 1,080 = 8,294,400 bytes; a shorter buffer is
    // refused before libyuv reads past its end.
    const std::size_t needed = static_cast<std::size_t>(s.input_stride) * s.output.height;
    if (buffer.current_length() < needed) return av_fail(AVERROR(EINVAL));
    AVFrame* picture = s.picture.get();
    // A buffer written again is not converted again, which makes repeating a still picture cheap.
    // It also means that changing the bytes of a buffer already written has no effect on the next
    // write: new contents need a buffer with a new id.
    if (s.converted_buffer != buffer.id()) {
      // The encoder may still hold the previous picture's data.
      if (int rc = av().av_frame_make_writable(picture); rc < 0) return av_fail(rc);
      const int w = static_cast<int>(s.output.width);
      const int h = static_cast<int>(s.output.height);
      // libyuv's ARGB names the 32-bit little-endian word, so the bytes in memory run B, G, R, A.
      int rc = picture->format == AV_PIX_FMT_NV12
                   ? libyuv::ARGBToNV12(buffer.data(), s.input_stride, picture->data[0], picture->linesize[0],
                                        picture->data[1], picture->linesize[1], w, h)
                   : libyuv::ARGBToI420(buffer.data(), s.input_stride, picture->data[0], picture->linesize[0],
                                        picture->data[1], picture->linesize[1], picture->data[2], picture->linesize[2],
                                        w, h);
      if (rc != 0) return av_fail(AVERROR(EINVAL));
      s.converted_buffer = buffer.id();
      ++s.conversions;
    }
    // Set on every write, even when the conversion was skipped, so a repeated picture still gets
    // its own time.
    picture->pts = sample.time;
    picture->pkt_duration = sample.duration;
    // The frame is reused, so the type must be reset each time; otherwise one keyframe request
    // would stick to all later pictures.
    picture->pict_type = sample.force_keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    AVFrame* to_send = picture;
    if (s.hw_picture) {
      // The encoder may still be reading the last surface, so this drops only our reference and
      // takes another surface from the pool.
      av().av_frame_unref(s.hw_picture.get());
      int rc = av().av_hwframe_get_buffer(s.encoder.hw_frames.get(), s.hw_picture.get(), 0);
      if (rc < 0) return av_fail(rc);
      if (rc = av().av_hwframe_transfer_data(s.hw_picture.get(), picture, 0); rc < 0) return av_fail(rc);
      // The transfer copies pixels only, so the time and the keyframe request are carried over by
      // hand.
      s.hw_picture->pts = picture->pts;
      s.hw_picture->pict_type = picture->pict_type;
      to_send = s.hw_picture.get();
    }
    // Recorded before the send because drain looks it up by the packet's pts. If the encoder
    // refuses the picture, no packet will come for it and the entry is removed.
    s.durations[sample.time] = sample.duration;
    if (int rc = av().avcodec_send_frame(s.encoder.context.get(), to_send); rc < 0) {
      s.durations.erase(sample.time);
      return av_fail(rc);
    }
    return drain(index, s);
  }

  MediaResult<void> write_audio(std::uint32_t index, Stream& s, const MediaSample& sample) {
    const std::size_t block = static_cast<std::size_t>(s.channels) * 2;
    // Stereo has 4 bytes per sample frame, so 4,096 bytes give 1,024 frames. An incomplete frame
    // at the end is dropped, and a buffer with no whole frame succeeds without doing anything.
    const int frames = static_cast<int>(sample.buffer->current_length() / block);
    if (frames == 0) return {};
    std::vector<std::uint8_t*> planes(s.channels);
    if (int rc =
            av().av_samples_alloc(planes.data(), nullptr, static_cast<int>(s.channels), frames, AV_SAMPLE_FMT_FLTP, 0);
        rc < 0)
      return av_fail(rc);
    // av_samples_alloc puts all planes into one allocation that starts at the first, so freeing
    // that pointer frees them all on every return path.
    struct Planes {
      std::uint8_t* first;
      ~Planes() { av().av_freep(&first); }
    } owned{planes[0]};
    const std::uint8_t* in = sample.buffer->data();
    int converted = av().swr_convert(s.resampler.get(), planes.data(), frames, &in, frames);
    if (converted < 0) return av_fail(converted);
    if (int rc = av().av_audio_fifo_write(s.fifo.get(), reinterpret_cast<void**>(planes.data()), converted); rc < 0)
      return av_fail(rc);
    const int frame_size = s.encoder.context->frame_size;
    // The FIFO bridges the caller's sample sizes and the encoder's fixed frame size. With 1,600
    // frames queued and a size of 1,024, one frame is encoded and 576 wait for the next write or
    // for finalize.
    while (av().av_audio_fifo_size(s.fifo.get()) >= frame_size)
      if (auto r = encode_audio_frame(index, s, frame_size); !r) return r;
    return {};
  }

  // Cuts one encoder frame of `count` sample frames from the FIFO and encodes it.
  MediaResult<void> encode_audio_frame(std::uint32_t index, Stream& s, int count) {
    AVCodecContext* c = s.encoder.context.get();
    FramePtr frame(av().av_frame_alloc());
    if (!frame) return av_fail(AVERROR(ENOMEM));
    // av_frame_get_buffer works out its sizes from the count, format and channel layout, so these
    // are set before it. The callers make sure that the FIFO holds at least `count` sample frames.
    frame->nb_samples = count;
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    if (int rc = av().av_channel_layout_copy(&frame->ch_layout, &c->ch_layout); rc < 0) return av_fail(rc);
    if (int rc = av().av_frame_get_buffer(frame.get(), 0); rc < 0) return av_fail(rc);
    if (int rc = av().av_audio_fifo_read(s.fifo.get(), reinterpret_cast<void**>(frame->data), count); rc < 0)
      return av_fail(rc);
    frame->pts = s.next_audio_pts;
    s.next_audio_pts += count;
    if (int rc = av().avcodec_send_frame(c, frame.get()); rc < 0) return av_fail(rc);
    return drain(index, s);
  }

  // Moves every packet the encoder has ready into the file.
  MediaResult<void> drain(std::uint32_t index, Stream& s) {
    AVCodecContext* c = s.encoder.context.get();
    for (;;) {
      int rc = av().avcodec_receive_packet(c, packet_.get());
      // Both are normal ends: the encoder wants more input, or it is empty after finalize's null
      // frame.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return av_fail(rc);
      if (s.kind == Stream::Kind::video) {
        // Must come before the rescale below, while the packet's pts is still in the units of the
        // map's keys.
        if (auto it = s.durations.find(packet_->pts); it != s.durations.end()) {
          if (packet_->duration == 0) packet_->duration = it->second;
          // Removes this entry and all earlier ones, so a picture that never produced a packet
          // does not stay in the map.
          s.durations.erase(s.durations.begin(), std::next(it));
        }
      }
      // On the 1/30,000 clock a pts of 333,333 becomes 999.999, rounded to 1,000. The stream's
      // time base is read here because the muxer may have changed it when writing the header.
      av().av_packet_rescale_ts(packet_.get(), c->time_base, s.av_stream->time_base);
      if (auto r = mux(index); !r) return r;
    }
  }

  MediaResult<void> write_copy(std::uint32_t index, Stream& s, const MediaSample& sample) {
    const auto& buffer = *sample.buffer;
    AVPacket* p = packet_.get();
    // Shares the sample's bytes instead of copying them; the reference keeps them alive until mux
    // releases the packet, whatever the caller does with the sample.
    p->buf = av().av_buffer_ref(buffer.storage().ref);
    if (!p->buf) return av_fail(AVERROR(ENOMEM));
    p->data = const_cast<std::uint8_t*>(buffer.data());
    p->size = static_cast<int>(buffer.current_length());
    const AVRational tb = s.av_stream->time_base;
    p->pts = av().av_rescale_q_rnd(sample.time, kHundredNs, tb, AV_ROUND_NEAR_INF);
    // Without a decode time the presentation time stands in, which is right only for streams whose
    // pictures are not reordered.
    p->dts = av().av_rescale_q_rnd(sample.decode_time.value_or(sample.time), kHundredNs, tb, AV_ROUND_NEAR_INF);
    p->duration = av().av_rescale_q_rnd(sample.duration, kHundredNs, tb, AV_ROUND_NEAR_INF);
    // The flag can simply be added because mux left the packet blank after its last use.
    if (sample.keyframe) p->flags |= AV_PKT_FLAG_KEY;
    return mux(index);
  }

  MediaResult<void> mux(std::uint32_t index) {
    AVPacket* p = packet_.get();
    p->stream_index = static_cast<int>(index);
    // av_write_frame does not reorder packets between tracks as the interleaving call does: they
    // reach the muxer in the order the writer produces them, so callers should feed the tracks in
    // step.
    int rc = av().av_write_frame(format_.get(), p);
    // av_write_frame leaves the packet with its caller, so it is released before the result is
    // checked, on failure too.
    av().av_packet_unref(p);
    if (rc < 0) return av_fail(rc);
    return {};
  }

  // Declared before `streams_` and so destroyed after it, which keeps the borrowed AVStream
  // pointers valid as long as the streams exist.
  std::unique_ptr<AVFormatContext, FormatContextDeleter> format_;
  SinkWriterAttributes attributes_;
  PacketPtr packet_;
  std::vector<Stream> streams_;
  // Recycled input buffers (see input_buffer), all of input_pool_size_ bytes.
  std::unique_ptr<AVBufferPool, BufferPoolDeleter> input_pool_;
  std::size_t input_pool_size_ = 0;
  bool began_ = false;
  bool finalized_ = false;
};

}  // namespace

// The default for writers without a pool of their own: a new zeroed buffer on each call.
MediaResult<std::shared_ptr<MediaBuffer>> SinkWriter::input_buffer(std::size_t max_length) {
  return MediaBuffer::create(max_length);
}

MediaResult<std::unique_ptr<SinkWriter>> SinkWriter::create(const std::filesystem::path& path,
                                                            const SinkWriterAttributes& attributes) {
  if (auto started = media_startup(); !started) return std::unexpected(started.error());
  // Unset or 1 is accepted, as begin_writing cuts a fragment at each keyframe.
  if (attributes.max_coded_sequences_per_fragment && *attributes.max_coded_sequences_per_fragment != 1)
    return std::unexpected(layer_error(kErrInvalidRequest, "fragments hold one coded sequence"));
  // Must run before avio_open2, which would read a prefix such as "name:" as a protocol.
  if (auto local = check_local_file(path); !local) return std::unexpected(local.error());
  FileOnlyOptions options;
  if (!options.valid()) return av_fail(AVERROR(ENOMEM));
  AVFormatContext* raw = nullptr;
  // The format is named outright, so the path's extension does not matter. This call does not open
  // the file yet.
  int rc = av().avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str());
  if (rc < 0) return av_fail(rc);
  std::unique_ptr<AVFormatContext, FormatContextDeleter> format(raw);
  // The muxer's own opens (a second pass over the file) keep to files too.
  format->protocol_whitelist = av().av_strdup(kFileProtocolOnly);
  if (!format->protocol_whitelist) return av_fail(AVERROR(ENOMEM));
  // Creates the file or empties an existing one, so it comes after all the checks that can refuse
  // the request.
  rc = av().avio_open2(&format->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, options.get());
  if (rc < 0) return av_fail(rc);
  return std::unique_ptr<SinkWriter>(new FfmpegSinkWriter(std::move(format), attributes));
}

// The next stream that allows hardware probes again. The run count is kept so that tests can see
// whether a new probe took place.
void reset_hardware_probe_for_testing() {
  auto& probe = hardware_probe();
  std::lock_guard lock(probe.mutex);
  probe.done = false;
  probe.encoder.clear();
}

// Marks the probe as done, so open_video tries this name without any check; an empty name stands
// for a machine without a usable hardware encoder.
void set_hardware_probe_result_for_testing(const std::string& encoder_name) {
  auto& probe = hardware_probe();
  std::lock_guard lock(probe.mutex);
  probe.done = true;
  probe.encoder = encoder_name;
}

std::uint32_t hardware_probe_runs() {
  auto& probe = hardware_probe();
  std::lock_guard lock(probe.mutex);
  return probe.runs;
}

}  // namespace zuvor::platform::media
