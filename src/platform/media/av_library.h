// Private to the media layer: the FFmpeg libraries, opened on the layer's
// first use instead of linked into the program.
//
// FFmpeg and the fifty-odd codec libraries it pulls in cost the program's
// start (every mapped library is paid for at exec) and its idle memory (their
// relocated data pages), yet only a recording, a remux, a read of a media
// file or a thumbnail needs them. So the layer calls FFmpeg only through the
// table below, filled by dlopen and dlsym the first time the layer starts.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "platform/media/media_types.h"

namespace zuvor::platform::media {

// The libraries, in the order they are opened (each after those it needs).
enum class AvLibraryName { avutil, swresample, swscale, avcodec, avformat };
inline constexpr std::size_t kAvLibraryCount = 5;

// Every FFmpeg function the layer calls, with the library that exports it.
// A call that is not listed here fails to link: the program has no FFmpeg
// library to resolve it against.
#define ZUVOR_AV_FUNCTIONS(X)                 \
  X(avutil, av_audio_fifo_alloc)              \
  X(avutil, av_audio_fifo_free)               \
  X(avutil, av_audio_fifo_read)               \
  X(avutil, av_audio_fifo_size)               \
  X(avutil, av_audio_fifo_write)              \
  X(avutil, av_buffer_allocz)                 \
  X(avutil, av_buffer_pool_get)               \
  X(avutil, av_buffer_pool_init)              \
  X(avutil, av_buffer_pool_uninit)            \
  X(avutil, av_buffer_ref)                    \
  X(avutil, av_buffer_unref)                  \
  X(avutil, av_channel_layout_copy)           \
  X(avutil, av_channel_layout_default)        \
  X(avutil, av_dict_free)                     \
  X(avutil, av_dict_set)                      \
  X(avutil, av_frame_alloc)                   \
  X(avutil, av_frame_free)                    \
  X(avutil, av_frame_get_buffer)              \
  X(avutil, av_frame_make_writable)           \
  X(avutil, av_frame_unref)                   \
  X(avutil, av_freep)                         \
  X(avutil, av_hwdevice_ctx_create)           \
  X(avutil, av_hwframe_ctx_alloc)             \
  X(avutil, av_hwframe_ctx_init)              \
  X(avutil, av_hwframe_get_buffer)            \
  X(avutil, av_hwframe_transfer_data)         \
  X(avutil, av_log_get_level)                 \
  X(avutil, av_log_set_level)                 \
  X(avutil, av_rescale_q)                     \
  X(avutil, av_rescale_q_rnd)                 \
  X(avutil, av_samples_alloc)                 \
  X(avutil, av_strdup)                        \
  X(avutil, av_strerror)                      \
  X(swresample, swr_alloc_set_opts2)          \
  X(swresample, swr_convert)                  \
  X(swresample, swr_free)                     \
  X(swresample, swr_init)                     \
  X(swscale, sws_freeContext)                 \
  X(swscale, sws_getContext)                  \
  X(swscale, sws_scale)                       \
  X(avcodec, av_packet_alloc)                 \
  X(avcodec, av_packet_free)                  \
  X(avcodec, av_packet_make_refcounted)       \
  X(avcodec, av_packet_rescale_ts)            \
  X(avcodec, av_packet_unref)                 \
  X(avcodec, avcodec_alloc_context3)          \
  X(avcodec, avcodec_find_decoder)            \
  X(avcodec, avcodec_find_encoder_by_name)    \
  X(avcodec, avcodec_flush_buffers)           \
  X(avcodec, avcodec_free_context)            \
  X(avcodec, avcodec_open2)                   \
  X(avcodec, avcodec_parameters_alloc)        \
  X(avcodec, avcodec_parameters_copy)         \
  X(avcodec, avcodec_parameters_free)         \
  X(avcodec, avcodec_parameters_from_context) \
  X(avcodec, avcodec_parameters_to_context)   \
  X(avcodec, avcodec_receive_frame)           \
  X(avcodec, avcodec_receive_packet)          \
  X(avcodec, avcodec_send_frame)              \
  X(avcodec, avcodec_send_packet)             \
  X(avformat, av_read_frame)                  \
  X(avformat, av_seek_frame)                  \
  X(avformat, av_write_frame)                 \
  X(avformat, av_write_trailer)               \
  X(avformat, avformat_alloc_output_context2) \
  X(avformat, avformat_close_input)           \
  X(avformat, avformat_find_stream_info)      \
  X(avformat, avformat_free_context)          \
  X(avformat, avformat_new_stream)            \
  X(avformat, avformat_open_input)            \
  X(avformat, avformat_write_header)          \
  X(avformat, avio_closep)                    \
  X(avformat, avio_open2)

// The functions, as the headers declare them. (A member's name cannot be
// put in parentheses.)
struct AvApi {
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ZUVOR_AV_MEMBER(library, name) decltype(&::name) name = nullptr;
  ZUVOR_AV_FUNCTIONS(ZUVOR_AV_MEMBER)
#undef ZUVOR_AV_MEMBER
};

// Opens the libraries of the FFmpeg version the layer was built against (by
// soname, e.g. "libavformat.so.59") and resolves the table. The first call
// does the work, from any thread; every later call answers its outcome. The
// failure: "media start-up failed: <what dlopen or dlsym said>".
MediaResult<void> load_av_libraries();

// The table (loading the libraries if nothing has yet). Every entry point of
// the layer starts the layer first and stops at a failed load, so a call
// here after one is a bug: it panics rather than jumping through a null
// pointer.
const AvApi& av();

}  // namespace zuvor::platform::media
