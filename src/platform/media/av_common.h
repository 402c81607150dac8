// Private to the media layer: libav* helpers shared by its backends.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/buffer.h>
}

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/media_types.h"

namespace zuvor::platform::media {

// 100-ns units as a libav* rational.
inline constexpr AVRational kHundredNs{1, 10'000'000};

// av_strerror's text, trailing white space trimmed, and the code.
MediaError av_error(int averror);
// One of the layer's own conditions.
MediaError layer_error(std::uint32_t code, std::string message);

inline std::unexpected<MediaError> av_fail(int averror) { return std::unexpected(av_error(averror)); }

struct MediaBuffer::Storage {
  AVBufferRef* ref = nullptr;
  ~Storage() { av_buffer_unref(&ref); }
};

struct NativeStream {
  AVCodecParameters* parameters = nullptr;
  AVRational time_base{1, 1};
  AVRational frame_rate{0, 1};
  ~NativeStream() { avcodec_parameters_free(&parameters); }
};

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

}  // namespace zuvor::platform::media
