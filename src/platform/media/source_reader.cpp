// Linux backend of the source reader: libavformat demuxing, libavcodec
// decoding and libswscale for the RGB32 pictures.
#include "platform/media/source_reader.h"

#include <deque>
#include <vector>

#include "platform/media/av_common.h"

namespace zuvor::platform::media {
namespace {

struct InputDeleter {
  void operator()(AVFormatContext* f) const { av().avformat_close_input(&f); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { av().sws_freeContext(s); }
};

// Converts a stream timestamp or duration to 100-ns ticks, rounding to the nearest: 3003 in a
// 1/90000 time base becomes 333667. A missing value becomes 0, so a caller that must tell missing
// from zero has to test for AV_NOPTS_VALUE first, as stored_sample does for the decode time.
std::int64_t to_ticks(std::int64_t value, AVRational tb) {
  return value == AV_NOPTS_VALUE ? 0 : av().av_rescale_q_rnd(value, tb, kHundredNs, AV_ROUND_NEAR_INF);
}

// What the reader keeps for one stream of the file. av_stream is borrowed from the demuxer
// context, so it is valid only as long as the reader's input_. While decode is set, decoder is
// open, because set_current_media_type changes the two together.
struct StreamState {
  AVStream* av_stream = nullptr;
  std::shared_ptr<NativeStream> native;
  bool selected = false;
  bool decode = false;  // rgb32 pictures instead of stored samples
  bool end_reported = false;
  bool draining = false;  // the decoder was sent its end
  // A stored sample whose duration the file leaves open, kept until the
  // stream's next sample (or its end) tells how long it lasts.
  std::optional<ReadResult> held;
  CodecContextPtr decoder;
  // Built when the first picture arrives, since its pixel format is known only then; scaler_format
  // remembers that format, with -1 for none yet.
  std::unique_ptr<SwsContext, SwsDeleter> scaler;
  int scaler_format = -1;
};

MediaType type_of(const StreamState& s) {
  MediaType t;
  const AVCodecParameters* p = s.av_stream->codecpar;
  // This pointer is the identity of a native type: set_current_media_type compares it, so only a
  // type that came from this same stream object is accepted as pass-through.
  t.native = s.native;
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    t.major = Major::video;
    t.subtype = p->codec_id == AV_CODEC_ID_H264 ? Subtype::h264 : Subtype::other;
    t.width = static_cast<std::uint32_t>(p->width);
    t.height = static_cast<std::uint32_t>(p->height);
    // A zero numerator means libavformat has no average rate; its base frame rate stands in.
    AVRational rate = s.av_stream->avg_frame_rate.num ? s.av_stream->avg_frame_rate : s.av_stream->r_frame_rate;
    t.frame_rate_num = static_cast<std::uint32_t>(rate.num);
    t.frame_rate_den = static_cast<std::uint32_t>(rate.den);
    t.avg_bitrate = static_cast<std::uint32_t>(p->bit_rate);
    t.interlace_mode = 2;
    // libavcodec marks an unknown profile with a negative number, which would turn into a huge
    // unsigned value here, so it is reported as 0.
    t.mpeg2_profile = p->profile > 0 ? static_cast<std::uint32_t>(p->profile) : 0;
  } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
    t.major = Major::audio;
    t.subtype = p->codec_id == AV_CODEC_ID_AAC ? Subtype::aac : Subtype::other;
    t.samples_per_second = static_cast<std::uint32_t>(p->sample_rate);
    t.num_channels = static_cast<std::uint32_t>(p->ch_layout.nb_channels);
    t.avg_bytes_per_second = static_cast<std::uint32_t>(p->bit_rate / 8);
  }
  return t;
}

class FfmpegSourceReader final : public SourceReader {
 public:
  explicit FfmpegSourceReader(std::unique_ptr<AVFormatContext, InputDeleter> input)
      : input_(std::move(input)), packet_(av().av_packet_alloc()), frame_(av().av_frame_alloc()) {
    bool video = false, audio = false;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
      StreamState s;
      s.av_stream = input_->streams[i];
      auto native = std::make_shared<NativeStream>();
      // The parameters are copied because a MediaType shares this object and may outlive the
      // reader and its demuxer context.
      native->parameters = av().avcodec_parameters_alloc();
      if (native->parameters) av().avcodec_parameters_copy(native->parameters, s.av_stream->codecpar);
      native->time_base = s.av_stream->time_base;
      native->frame_rate = s.av_stream->avg_frame_rate;
      s.native = std::move(native);
      const auto type = s.av_stream->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO && !video) s.selected = video = true;
      if (type == AVMEDIA_TYPE_AUDIO && !audio) s.selected = audio = true;
      streams_.push_back(std::move(s));
    }
  }

  MediaResult<std::uint64_t> duration() const override {
    // An unknown duration is reported as 0, not as an error; a negative one would wrap to a huge
    // unsigned value.
    if (input_->duration == AV_NOPTS_VALUE || input_->duration < 0) return 0;
    return static_cast<std::uint64_t>(av().av_rescale_q(input_->duration, AV_TIME_BASE_Q, kHundredNs));
  }

  std::uint32_t stream_count() const override { return static_cast<std::uint32_t>(streams_.size()); }

  MediaResult<void> set_stream_selection(std::uint32_t stream, bool selected) override {
    // Handled before resolve, which would reject this selector as a stream number past the end.
    if (stream == kAllStreams) {
      for (auto& s : streams_) s.selected = selected;
      return {};
    }
    auto index = resolve(stream);
    if (!index) return std::unexpected(index.error());
    streams_[*index].selected = selected;
    return {};
  }

  MediaResult<MediaType> native_media_type(std::uint32_t stream, std::uint32_t type_index) const override {
    auto index = resolve(stream);
    if (!index) return std::unexpected(index.error());
    if (type_index != 0) return std::unexpected(layer_error(kErrInvalidMediaType, "no such media type"));
    return type_of(streams_[*index]);
  }

  MediaResult<void> set_current_media_type(std::uint32_t stream, const MediaType& type) override {
    auto index = resolve(stream);
    if (!index) return std::unexpected(index.error());
    StreamState& s = streams_[*index];
    // Back to pass-through. The decoder is dropped along with the flag, so a later switch to RGB32
    // opens a new one without old pictures in it.
    if (type.native) {
      if (type.native != s.native) return std::unexpected(layer_error(kErrInvalidMediaType, "not this stream's type"));
      s.decode = false;
      s.decoder.reset();
      return {};
    }
    if (type.major != Major::video || type.subtype != Subtype::rgb32 ||
        s.av_stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
      return std::unexpected(layer_error(kErrInvalidMediaType, "only video decodes, and only to RGB32"));
    const AVCodec* codec = av().avcodec_find_decoder(s.av_stream->codecpar->codec_id);
    if (!codec) return av_fail(AVERROR_DECODER_NOT_FOUND);
    CodecContextPtr decoder(av().avcodec_alloc_context3(codec));
    if (!decoder) return av_fail(AVERROR(ENOMEM));
    if (int rc = av().avcodec_parameters_to_context(decoder.get(), s.av_stream->codecpar); rc < 0) return av_fail(rc);
    // Tells the decoder the unit of the packet timestamps, which stay in the stream's time base
    // until receive_picture converts them.
    decoder->pkt_timebase = s.av_stream->time_base;
    if (int rc = av().avcodec_open2(decoder.get(), codec, nullptr); rc < 0) return av_fail(rc);
    // The stream changes mode only after the decoder has opened; any failure above leaves its
    // earlier type in force.
    s.decoder = std::move(decoder);
    s.decode = true;
    s.draining = false;
    return {};
  }

  MediaResult<MediaType> current_media_type(std::uint32_t stream) const override {
    auto index = resolve(stream);
    if (!index) return std::unexpected(index.error());
    const StreamState& s = streams_[*index];
    MediaType t = type_of(s);
    if (s.decode) {
      t.native.reset();
      t.subtype = Subtype::rgb32;
      // A positive stride means top-down rows without padding, matching what receive_picture
      // writes: 1920 pixels give 7680 bytes.
      t.default_stride = static_cast<std::int32_t>(t.width * 4);
    }
    return t;
  }

  MediaResult<void> set_current_position(std::int64_t time) override {
    // With stream index -1, av_seek_frame expects microseconds, so 25000000 ticks (2.5 s) become
    // 2500000.
    const std::int64_t target = av().av_rescale_q(time, kHundredNs, AV_TIME_BASE_Q);
    int rc = av().av_seek_frame(input_.get(), -1, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) return av_fail(rc);
    // Everything read before the seek belongs to the old position and is thrown away: queued
    // samples, held samples and pictures inside the decoders. A failed seek returns before this
    // and leaves them in place.
    at_end_ = false;
    ready_.clear();
    for (auto& s : streams_) {
      s.end_reported = false;
      s.draining = false;
      s.held.reset();
      // Flushing also takes a drained decoder out of its end state; without it, reading again
      // after the end of the file would yield no pictures.
      if (s.decoder) av().avcodec_flush_buffers(s.decoder.get());
    }
    return {};
  }

  // Loops until there is something to hand out, trying the cheapest source first: settled samples,
  // then pictures waiting in the decoders, and only then another packet from the file. Packets of
  // streams other than the wanted one are dropped, not queued, so reading one stream to its end
  // also moves the others past their data.
  MediaResult<ReadResult> read_sample(std::uint32_t stream) override {
    std::optional<std::size_t> wanted;
    if (stream != kAnyStream) {
      auto index = resolve(stream);
      if (!index) return std::unexpected(index.error());
      if (!streams_[*index].selected) return std::unexpected(layer_error(kErrInvalidRequest, "stream not selected"));
      wanted = *index;
    }
    for (;;) {
      if (auto ready = take_ready(wanted)) return std::move(*ready);
      // A decoder may hold pictures from packets it has already taken.
      for (std::size_t i = 0; i < streams_.size(); ++i) {
        // Emptying the decoders before the next packet is read matters because a decoder with a
        // full output refuses new input. A stream whose end was reported is skipped until a seek
        // clears the mark.
        StreamState& s = streams_[i];
        if (!s.selected || !s.decode || (wanted && *wanted != i) || s.end_reported) continue;
        auto picture = receive_picture(i);
        if (!picture) return std::unexpected(picture.error());
        if (*picture) return std::move(**picture);
      }
      if (at_end_) {
        // Held samples move to the ready queue and the loop picks them up from there, so a
        // stream's last sample comes out before its end of stream.
        if (release_held(wanted)) continue;
        return end_of_stream(wanted);
      }
      int rc = av().av_read_frame(input_.get(), packet_.get());
      if (rc == AVERROR_EOF) {
        at_end_ = true;
        for (auto& s : streams_)
          if (s.decode && s.selected && !s.draining) {
            // A null packet tells the decoder that no more input follows. It then gives out its
            // delayed pictures and finally AVERROR_EOF, which receive_picture turns into the
            // stream's end. The draining flag keeps this to one null packet per pass through the
            // file.
            av().avcodec_send_packet(s.decoder.get(), nullptr);
            s.draining = true;
          }
        continue;
      }
      if (rc < 0) {
        // The failure travels as a flagged result inside a successful MediaResult, so callers must
        // look at flags as well. With no particular stream wanted, the index is just 0.
        ReadResult r;
        r.flags = kReadError;
        r.actual_stream = wanted ? static_cast<std::uint32_t>(*wanted) : 0;
        return r;
      }
      const auto index = static_cast<std::size_t>(packet_->stream_index);
      // Some demuxers add streams while reading; those have no StreamState and are skipped. The
      // packet must be released before the next av_read_frame reuses it.
      if (index >= streams_.size() || !streams_[index].selected || (wanted && *wanted != index)) {
        av().av_packet_unref(packet_.get());
        continue;
      }
      StreamState& s = streams_[index];
      if (!s.decode) {
        auto stored = stored_sample(index);
        if (!stored) return std::unexpected(stored.error());
        settle(index, std::move(*stored));
        continue;
      }
      rc = av().avcodec_send_packet(s.decoder.get(), packet_.get());
      av().av_packet_unref(packet_.get());
      // Invalid data costs only the damaged packet: reading goes on with the next one. Other
      // decoder errors end this call with kReadError.
      if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
        ReadResult r;
        r.flags = kReadError;
        r.actual_stream = static_cast<std::uint32_t>(index);
        return r;
      }
    }
  }

 private:
  // Turns a selector into an index into streams_. The first video stream is found by codec type,
  // whether or not it is selected.
  MediaResult<std::size_t> resolve(std::uint32_t stream) const {
    if (stream == kFirstVideoStream) {
      for (std::size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].av_stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return i;
      return std::unexpected(layer_error(kErrInvalidStreamNumber, "no video stream"));
    }
    if (stream >= streams_.size()) return std::unexpected(layer_error(kErrInvalidStreamNumber, ""));
    return static_cast<std::size_t>(stream);
  }

  // The first sample of `wanted` (or of any stream) whose duration is
  // settled.
  std::optional<ReadResult> take_ready(std::optional<std::size_t> wanted) {
    // May take a sample from the middle of the queue; those of other streams stay queued in their
    // order for later reads.
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
      if (wanted && it->actual_stream != *wanted) continue;
      ReadResult r = std::move(*it);
      ready_.erase(it);
      return r;
    }
    return std::nullopt;
  }

  // A fragmented MP4 gives its samples no duration (libavformat reports 0):
  // a sample lasts until the next one of its stream. Without this the
  // last sample of a copy would get a duration guessed from the average
  // frame rate, which on a still screen's uneven gaps is far too long.
  void settle(std::size_t index, ReadResult r) {
    // Each stream holds back at most one sample, which the next one releases. Decode times are
    // preferred because they rise steadily, while presentation times jump back and forth with
    // B-frames. With decode times 0 and 333333, the held sample gets a duration of 333333. If time
    // does not advance, its duration stays 0.
    StreamState& s = streams_[index];
    if (s.held) {
      MediaSample& previous = *s.held->sample;
      const std::int64_t from = previous.decode_time.value_or(previous.time);
      const std::int64_t to = r.sample->decode_time.value_or(r.sample->time);
      if (previous.duration == 0 && to > from) previous.duration = to - from;
      ready_.push_back(std::move(*s.held));
      s.held.reset();
    }
    if (r.sample->duration == 0)
      s.held = std::move(r);
    else
      ready_.push_back(std::move(r));
  }

  // At the end of the file the held samples last until their stream's end.
  // False when none was held.
  bool release_held(std::optional<std::size_t> wanted) {
    bool released = false;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      StreamState& s = streams_[i];
      if (!s.held || (wanted && *wanted != i)) continue;
      MediaSample& last = *s.held->sample;
      const AVStream* st = s.av_stream;
      // With a start of 0, a duration of 90000 and a 1/90000 time base, the stream ends at
      // 10000000; a last sample at 9666667 then lasts 333333. Without a known stream duration the
      // sample is released with duration 0.
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        const std::int64_t end = to_ticks(start + st->duration, st->time_base);
        const std::int64_t from = last.decode_time.value_or(last.time);
        if (end > from) last.duration = end - from;
      }
      ready_.push_back(std::move(*s.held));
      s.held.reset();
      released = true;
    }
    return released;
  }

  ReadResult end_of_stream(std::optional<std::size_t> wanted) {
    ReadResult r;
    r.flags = kReadEndOfStream;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      StreamState& s = streams_[i];
      if (!s.selected || (wanted && *wanted != i)) continue;
      r.actual_stream = static_cast<std::uint32_t>(i);
      // Reports one stream per call, lowest index first. Once all the matching streams are marked,
      // the loop falls through with the last of them in actual_stream.
      if (!s.end_reported) {
        s.end_reported = true;
        return r;
      }
    }
    return r;  // every stream has ended: end of stream again
  }

  MediaResult<ReadResult> stored_sample(std::size_t index) {
    AVPacket* p = packet_.get();
    // A packet may point at memory the demuxer owns; this makes sure that p->buf is set. The extra
    // reference taken below then keeps the bytes alive after the packet is released, without
    // copying them.
    if (int rc = av().av_packet_make_refcounted(p); rc < 0) {
      av().av_packet_unref(p);
      return av_fail(rc);
    }
    const AVRational tb = streams_[index].av_stream->time_base;
    auto storage = std::make_unique<MediaBuffer::Storage>();
    storage->ref = av().av_buffer_ref(p->buf);
    if (!storage->ref) {
      av().av_packet_unref(p);
      return av_fail(AVERROR(ENOMEM));
    }
    MediaSample sample;
    sample.buffer = MediaBuffer::adopt(std::move(storage), p->data, static_cast<std::size_t>(p->size));
    // The decode time stands in for a missing presentation time; with neither, the time is 0.
    sample.time = to_ticks(p->pts != AV_NOPTS_VALUE ? p->pts : p->dts, tb);
    if (p->dts != AV_NOPTS_VALUE) sample.decode_time = to_ticks(p->dts, tb);
    sample.duration = to_ticks(p->duration, tb);
    sample.keyframe = (p->flags & AV_PKT_FLAG_KEY) != 0;
    sample.corrupt = (p->flags & AV_PKT_FLAG_CORRUPT) != 0;
    av().av_packet_unref(p);
    ReadResult r;
    r.actual_stream = static_cast<std::uint32_t>(index);
    r.timestamp = sample.time;
    r.sample = std::move(sample);
    return r;
  }

  // A decoded picture of stream i as an RGB32 sample, if the decoder has one.
  // At the decoder's end the stream reports its end of stream.
  MediaResult<std::optional<ReadResult>> receive_picture(std::size_t i) {
    StreamState& s = streams_[i];
    int rc = av().avcodec_receive_frame(s.decoder.get(), frame_.get());
    if (rc == AVERROR(EAGAIN)) return std::optional<ReadResult>();
    if (rc == AVERROR_EOF) {
      // Marked here so that end_of_stream does not report the same stream a second time.
      s.end_reported = true;
      ReadResult r;
      r.actual_stream = static_cast<std::uint32_t>(i);
      r.flags = kReadEndOfStream;
      return std::optional<ReadResult>(r);
    }
    if (rc < 0) {
      ReadResult r;
      r.actual_stream = static_cast<std::uint32_t>(i);
      r.flags = kReadError;
      return std::optional<ReadResult>(r);
    }
    // frame_ is reused for each picture, so the guard releases its data on every return below,
    // including the failed ones.
    struct Unref {
      AVFrame* f;
      ~Unref() { av().av_frame_unref(f); }
    } unref{frame_.get()};
    const int w = frame_->width, h = frame_->height;
    if (!s.scaler || s.scaler_format != frame_->format) {
      // Source and target sizes are equal, so only the pixel layout changes.
      s.scaler.reset(av().sws_getContext(w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_BGRA,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr));
      s.scaler_format = frame_->format;
      if (!s.scaler) return av_fail(AVERROR(EINVAL));
    }
    // The cast comes first so that the product is computed in size_t; 1920 x 1080 needs 8294400
    // bytes.
    auto buffer = MediaBuffer::create(static_cast<std::size_t>(w) * 4 * h);
    if (!buffer) return std::unexpected(buffer.error());
    // BGRA is packed, so only the first plane has a pointer and a stride.
    std::uint8_t* dst[4] = {(*buffer)->data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {w * 4, 0, 0, 0};
    av().sws_scale(s.scaler.get(), frame_->data, frame_->linesize, 0, h, dst, dst_stride);
    (void)(*buffer)->set_current_length((*buffer)->max_length());
    const AVRational tb = s.av_stream->time_base;
    MediaSample sample;
    sample.buffer = *buffer;
    sample.time = to_ticks(frame_->best_effort_timestamp, tb);
    sample.duration = to_ticks(frame_->pkt_duration, tb);
    sample.keyframe = frame_->key_frame != 0;
    ReadResult r;
    r.actual_stream = static_cast<std::uint32_t>(i);
    r.timestamp = sample.time;
    r.sample = std::move(sample);
    return std::optional<ReadResult>(std::move(r));
  }

  // Declared first and so destroyed last: the stream states below point into this context.
  std::unique_ptr<AVFormatContext, InputDeleter> input_;
  PacketPtr packet_;
  FramePtr frame_;
  std::vector<StreamState> streams_;
  std::deque<ReadResult> ready_;  // stored samples with settled durations, in file order
  // Once set, the file is not read again until a seek clears it.
  bool at_end_ = false;
};

}  // namespace

MediaResult<std::unique_ptr<SourceReader>> SourceReader::open(const std::filesystem::path& path) {
  if (auto started = media_startup(); !started) return std::unexpected(started.error());
  if (auto local = check_local_file(path); !local) return std::unexpected(local.error());
  FileOnlyOptions options;
  if (!options.valid()) return av_fail(AVERROR(ENOMEM));
  AVFormatContext* raw = nullptr;
  int rc = av().avformat_open_input(&raw, path.c_str(), nullptr, options.get());
  // On failure avformat_open_input frees the context itself, so ownership is taken only after it
  // succeeds.
  if (rc < 0) return av_fail(rc);
  std::unique_ptr<AVFormatContext, InputDeleter> input(raw);
  // Reads ahead into the file to fill in codec parameters its header may lack; the constructor
  // copies them and picks the selected streams by them.
  rc = av().avformat_find_stream_info(input.get(), nullptr);
  if (rc < 0) return av_fail(rc);
  return std::unique_ptr<SourceReader>(new FfmpegSourceReader(std::move(input)));
}

}  // namespace zuvor::platform::media
