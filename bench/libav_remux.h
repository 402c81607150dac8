// The FFmpeg library's own packet-copy loop, for the media benchmark: the
// yardstick of our remux measured in the same process (a new ffmpeg process
// would add its start and its probing to the figure), and the maker of a
// long fragmented recording out of a short one.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zuvor::bench {

struct InputDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputDeleter {
  void operator()(AVFormatContext* c) const {
    if (c->pb != nullptr) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Input = std::unique_ptr<AVFormatContext, InputDeleter>;
using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;

inline Input open_input(const std::filesystem::path& path) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  Input owned(in);
  if (avformat_find_stream_info(in, nullptr) < 0) return nullptr;
  return owned;
}

// An MP4 output with the input's streams copied; `movflags` empty for a
// progressive file.
inline Output open_output(const AVFormatContext* in, const std::filesystem::path& path, const char* movflags) {
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()) < 0) return nullptr;
  Output out(raw);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) < 0) return nullptr;
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[i]->time_base;
  }
  if (avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return nullptr;
  AVDictionary* options = nullptr;
  if (movflags != nullptr && movflags[0] != '\0') av_dict_set(&options, "movflags", movflags, 0);
  const int rc = avformat_write_header(raw, &options);
  av_dict_free(&options);
  return rc < 0 ? nullptr : std::move(out);
}

// What `ffmpeg -i in -c copy out.mp4` does with the packets: read, rescale,
// interleave, write, then the index. False on any failure.
inline bool libav_remux(const std::filesystem::path& source, const std::filesystem::path& target) {
  Input in = open_input(source);
  if (!in) return false;
  Output out = open_output(in.get(), target, "");
  if (!out) return false;
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  while (av_read_frame(in.get(), packet.get()) >= 0) {
    const AVStream* from = in->streams[packet->stream_index];
    av_packet_rescale_ts(packet.get(), from->time_base, out->streams[packet->stream_index]->time_base);
    packet->pos = -1;
    if (av_interleaved_write_frame(out.get(), packet.get()) < 0) return false;
  }
  return av_write_trailer(out.get()) >= 0;
}

// A fragmented recording `times` as long as `source`: its packets again
// and again, each pass shifted by the source's length, cut at keyframes as
// the recorder cuts its fragments.
inline bool repeat_fragmented(const std::filesystem::path& source, const std::filesystem::path& target, int times) {
  Input first = open_input(source);
  if (!first) return false;
  Output out = open_output(first.get(), target, "frag_keyframe+empty_moov+default_base_moof");
  if (!out) return false;
  const unsigned streams = first->nb_streams;
  // Per stream, in its own time base: the last decode time and the gap
  // before it (the demuxer may give fragments' samples no duration), and
  // so the length of one pass.
  std::vector<std::int64_t> first_dts(streams, AV_NOPTS_VALUE), last(streams, 0), gap(streams, 1), length(streams, 0);
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  for (int pass = 0; pass < times; ++pass) {
    Input in = pass == 0 ? std::move(first) : open_input(source);
    if (!in || in->nb_streams != streams) return false;
    while (av_read_frame(in.get(), packet.get()) >= 0) {
      const int index = packet->stream_index;
      if (pass == 0 && packet->dts != AV_NOPTS_VALUE) {
        if (first_dts[index] == AV_NOPTS_VALUE) first_dts[index] = packet->dts;
        if (packet->dts > last[index]) gap[index] = packet->dts - last[index];
        last[index] = packet->dts;
      }
      const std::int64_t shift = length[index] * pass;
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
      av_packet_rescale_ts(packet.get(), in->streams[index]->time_base, out->streams[index]->time_base);
      packet->pos = -1;
      if (av_interleaved_write_frame(out.get(), packet.get()) < 0) return false;
    }
    if (pass == 0) {
      for (unsigned i = 0; i < streams; ++i)
        length[i] = first_dts[i] == AV_NOPTS_VALUE ? 0 : last[i] - first_dts[i] + gap[i];
    }
  }
  return av_write_trailer(out.get()) >= 0;
}

}  // namespace zuvor::bench
