// Keyframe images of a finished recording: frames decoded at a list of times,
// as WebP files, for the strip of previews the pages show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/display/display_layer.h"
#include "platform/media/source_reader.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::video {

struct Keyframe {
  // Position of the requested time in the list of times asked for; skipped
  // times count too, so the caller can match an image to its request.
  std::uint32_t idx = 0;
  // The decoded frame's own time, or the requested time when the frame's
  // time is 0.
  double t_seconds = 0;
  std::vector<std::uint8_t> bytes;  // the WebP file
};

// {"idx","t_seconds","bytes"} with the bytes as an array of integers.
Json to_json(const Keyframe& keyframe);
Json to_json(const std::vector<Keyframe>& keyframes);

// Images are scaled down to fit this box (pixels) before encoding.
inline constexpr std::uint32_t kKeyframeMaxSide_px = 1280;
// Lossy WebP quality: previews, where size matters more than fine detail.
inline constexpr float kKeyframeWebpQuality = 85.0f;
// A recording of this length or less gets no keyframes.
inline constexpr double kKeyframeMinDuration_s = 2.0;
// Reads after a seek before a time is given up.
inline constexpr int kKeyframeReadsPerTime = 8;
// The most times one extraction takes. Each time costs a seek, a decode and
// an encode (a fifth of a second or so) and answers a few hundred kilobytes
// of JSON; twice the 60 of the default extraction leaves a page room for a
// strip of its own while a call stays within seconds and tens of megabytes.
inline constexpr std::size_t kMaxKeyframeTimes = 120;

// The open reader's media duration in seconds.
// Errors: "keyframes: MF_PD_DURATION unavailable: <detail>",
// "keyframes: MF_PD_DURATION is zero".
Result<double> keyframes_duration(platform::media::SourceReader& reader);

// The times extract_default_keyframes asks for on a recording of d seconds:
// n = d / 6 rounded (at least 4, at most 60), evenly spaced strictly inside.
std::vector<double> default_keyframe_times(double duration_seconds);

// One keyframe per usable time, in the order given. A time that is not
// finite, negative or at or past the end, or whose seek, read or encoding
// fails, is left out; when every time is left out the call fails with
// "keyframes: all N seeks/reads failed (duration D.Ds, WxH)". An empty list
// of times answers an empty list without opening the file; a recording of
// 2 s or less answers an empty list. More than kMaxKeyframeTimes times fail
// with "keyframes: too many times: N (limit 120)" before the file is opened.
Result<std::vector<Keyframe>> extract_keyframes_mf(std::string_view path, std::span<const double> times);

// Keyframes at default_keyframe_times of the file's duration.
Result<std::vector<Keyframe>> extract_default_keyframes(std::string_view path);

// Opaque RGBA to WebP; larger than kKeyframeMaxSide_px on a side, it is first
// scaled (Lanczos, three lobes) to fit, keeping its aspect ratio.
Result<std::vector<std::uint8_t>> encode_keyframe_image(const platform::display::RgbaImage& image);

// Resizes packed RGBA with the three-lobe Lanczos filter.
platform::display::RgbaImage resize_lanczos3(const platform::display::RgbaImage& image, std::uint32_t width,
                                             std::uint32_t height);

// Command bodies. The answer is the JSON array of keyframes.
// `extract_keyframes`: {videoPath}.
Result<Json> extract_keyframes(std::string_view video_path);
// `extract_keyframes_at_times`: {videoPath, timesSecs}.
Result<Json> extract_keyframes_at_times(std::string_view video_path, std::span<const double> times_secs);

}  // namespace zuvor::video
