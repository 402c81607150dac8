// Private to the media layer: libav* helpers shared by its backends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/media/av_library.h"
#include "platform/media/media_types.h"

namespace zuvor::platform::media {

// 100-ns units as a libav* rational.
inline constexpr AVRational kHundredNs{1, 10'000'000};

// av_strerror's text, trailing white space trimmed, and the code.
MediaError av_error(int averror);
// One of the layer's own conditions.
MediaError layer_error(std::uint32_t code, std::string message);

inline std::unexpected<MediaError> av_fail(int averror) { return std::unexpected(av_error(averror)); }

// Files are the only thing the layer opens: paths come from pages, and
// libavformat would otherwise fetch "http://…" or run "pipe:" and the like.
//
// The check before an open: a path that libavformat would read as a URL
// (a protocol name and ":" before the first "/") is refused, and so is an
// existing path that is not a regular file (opening a FIFO blocks, a device
// never ends). A folder fails as opening it would ("Is a directory"). An
// output that does not exist yet passes.
MediaResult<void> check_local_file(const std::filesystem::path& path);

// Options for avformat_open_input and avio_open2 that hold the open, and
// every open it makes in turn (an MP4's data references, a playlist's
// entries), to the file protocol.
class FileOnlyOptions {
 public:
  FileOnlyOptions();
  ~FileOnlyOptions();
  FileOnlyOptions(const FileOnlyOptions&) = delete;
  FileOnlyOptions& operator=(const FileOnlyOptions&) = delete;

  // False when the options could not be made (out of memory): do not open.
  bool valid() const { return options_ != nullptr; }
  AVDictionary** get() { return &options_; }

 private:
  AVDictionary* options_ = nullptr;
};

// The protocols libavformat may use, as its whitelist options spell them.
inline constexpr const char* kFileProtocolOnly = "file";

struct MediaBuffer::Storage {
  AVBufferRef* ref = nullptr;
  ~Storage() { av().av_buffer_unref(&ref); }
};

struct NativeStream {
  AVCodecParameters* parameters = nullptr;
  AVRational time_base{1, 1};
  AVRational frame_rate{0, 1};
  ~NativeStream() { av().avcodec_parameters_free(&parameters); }
};

struct PacketDeleter {
  void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av().av_frame_free(&f); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { av().avcodec_free_context(&c); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

}  // namespace zuvor::platform::media
