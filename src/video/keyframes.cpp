/*
 * Picks still images out of a video file and returns them WebP-encoded with their index and time,
 * or as JSON. extract_default_keyframes() reads the duration, derives evenly spaced times and
 * passes them to extract_keyframes_mf(), which also serves callers with their own times. That
 * function opens its own reader, switches it to RGB32 and, for each usable time, seeks, reads a
 * frame, converts it to RGBA, shrinks it if it is too large and encodes it. A time that fails on
 * the way is skipped, and the request fails only if no time gave an image.
 */
#include "video/keyframes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numbers>

#include "capture/screenshots.h"
#include "video/fmp4_writer.h"
#include "video/rgb32.h"

namespace zuvor::video {
namespace {

using platform::display::RgbaImage;

// Lobes of the Lanczos window: three on each side of the centre.
constexpr double kLanczosLobes = 3.0;

// sinc(x) * sinc(x / 3) as one fraction. It is negative between 1 and 2, so weighted sums can
// leave the range 0 to 255, which to_byte() has to catch.
double lanczos3(double x) {
  x = std::abs(x);
  // The fraction is 0 / 0 at the centre; its limit there is 1.
  if (x < 1e-9) return 1.0;
  if (x >= kLanczosLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLanczosLobes * std::sin(px) * std::sin(px / kLanczosLobes) / (px * px);
}

// One axis of a resize: for each output index the first source index and
// `taps` weights (zero past the edge), normalised to a sum of 1.
struct Axis {
  // The same for all output indexes, so the weights of index i start at i * taps.
  std::size_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // out x taps
};

// Both sizes must be above 0: out is a divisor, and in - 1 would wrap.
Axis lanczos_axis(std::uint32_t in, std::uint32_t out) {
  Axis axis;
  const double scale = static_cast<double>(in) / out;
  // Shrinking widens the window so that every source pixel contributes.
  const double spread = std::max(1.0, scale);
  // Half the window's width in source pixels. Going from 200 to 100 gives a scale and spread of 2,
  // a support of 6 and ceil(12) + 2 = 14 taps; the extra 2 leave room for rounding both ends
  // outwards.
  const double support = kLanczosLobes * spread;
  axis.taps = static_cast<std::size_t>(std::ceil(2 * support)) + 2;
  axis.first.resize(out);
  axis.weights.assign(std::size_t{out} * axis.taps, 0.0f);
  for (std::uint32_t i = 0; i < out; ++i) {
    // Maps pixel centres rather than corners, which keeps the picture from shifting. At scale 2,
    // output pixel 0 is centred at 1.0, the border between source pixels 0 and 1.
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = std::min<std::int64_t>(in, static_cast<std::int64_t>(std::ceil(centre + support)));
    const auto first = static_cast<std::uint32_t>(std::min<std::int64_t>(lo, in - 1));
    axis.first[i] = first;
    double sum = 0;
    std::vector<double> w(axis.taps, 0.0);
    for (std::int64_t j = first; j < hi && static_cast<std::size_t>(j - first) < axis.taps; ++j) {
      // Dividing by the spread fits the widened window back onto the three lobes.
      w[static_cast<std::size_t>(j - first)] = lanczos3((static_cast<double>(j) + 0.5 - centre) / spread);
      sum += w[static_cast<std::size_t>(j - first)];
    }
    // Falls back to copying the first pixel, as a zero sum can't be divided by.
    if (sum == 0) {
      w[0] = 1;
      sum = 1;
    }
    // Normalising keeps a flat area at its own value, also at the edges, where part of the window
    // lies outside the source.
    for (std::size_t k = 0; k < axis.taps; ++k)
      axis.weights[std::size_t{i} * axis.taps + k] = static_cast<float>(w[k] / sum);
  }
  return axis;
}

// Keeps the taps of an axis inside the source.
std::size_t taps_at(const Axis& axis, std::uint32_t i, std::uint32_t in) {
  // The cut-off weights are zero, but reading their pixels would run past the source. With 14
  // taps, 100 pixels and a first index of 94, 6 taps remain.
  return std::min<std::size_t>(axis.taps, in - axis.first[i]);
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Seconds to 100-ns units, toward zero, held at the largest 64-bit value.
std::int64_t seconds_to_ticks(double seconds) {
  const double ticks = seconds * static_cast<double>(kTicksPerSecond);
  // Tested before the cast, because converting a double that is out of range is undefined. The
  // caller has already sorted out negative and non-finite times.
  if (ticks >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ticks);
}

// One decoded frame near `ticks`, or nothing.
std::optional<media::MediaSample> frame_at(media::SourceReader& reader, std::int64_t ticks) {
  if (!reader.set_current_position(ticks)) return std::nullopt;
  // A read can succeed without giving a sample; the bound keeps such a stream from looping
  // forever.
  for (int read = 0; read < kKeyframeReadsPerTime; ++read) {
    auto result = reader.read_sample(media::kFirstVideoStream);
    if (!result) return std::nullopt;
    // Looked at before the end flag, so a last frame that arrives together with the flag is kept.
    if (result->sample) return std::move(result->sample);
    if (result->flags & media::kReadEndOfStream) return std::nullopt;
  }
  return std::nullopt;
}

// The frame as an opaque RGBA image, or nothing when its buffer fits no layout.
std::optional<RgbaImage> rgba_of(const media::MediaSample& sample, std::uint32_t width, std::uint32_t height,
                                 std::optional<std::int32_t> stride) {
  // The buffer must not be null; extract_keyframes_mf() skips samples without one.
  const media::MediaBuffer& buffer = *sample.buffer;
  auto layout = choose_rgb32_stride(width, height, buffer.current_length(), stride);
  if (!layout) return std::nullopt;
  auto packed = rgb32_to_rgba(buffer.data(), buffer.current_length(), width, height, layout->stride, layout->bottom_up);
  if (!packed) return std::nullopt;
  // B, G, R, padding to R, G, B, opaque alpha.
  for (std::size_t i = 0; i + 4 <= packed->size(); i += 4) {
    std::swap((*packed)[i], (*packed)[i + 2]);
    (*packed)[i + 3] = 255;
  }
  return RgbaImage{width, height, std::move(*packed)};
}

}  // namespace

Json to_json(const Keyframe& keyframe) {
  // The image becomes an array with one number per byte, so the space is reserved up front through
  // the underlying array.
  Json bytes = Json::array();
  auto& array = bytes.get_ref<Json::array_t&>();
  array.reserve(keyframe.bytes.size());
  for (std::uint8_t b : keyframe.bytes) array.emplace_back(b);
  Json object = Json::object();
  object["idx"] = keyframe.idx;
  object["t_seconds"] = keyframe.t_seconds;
  object["bytes"] = std::move(bytes);
  return object;
}

Json to_json(const std::vector<Keyframe>& keyframes) {
  Json array = Json::array();
  for (const auto& k : keyframes) array.push_back(to_json(k));
  return array;
}

Result<double> keyframes_duration(media::SourceReader& reader) {
  auto duration = reader.duration();
  if (!duration) return fail(media_error_text("keyframes: MF_PD_DURATION unavailable: ", duration.error()));
  // With a duration of zero, no time could pass the t < d test later on.
  if (*duration == 0) return fail(std::string("keyframes: MF_PD_DURATION is zero"));
  return static_cast<double>(*duration) / static_cast<double>(kTicksPerSecond);
}

std::vector<double> default_keyframe_times(double duration_seconds) {
  // About one image every 6 s; at least 4 for a short recording, at most 60
  // for a long one.
  constexpr double kSecondsPerKeyframe = 6.0;
  constexpr double kMinKeyframes = 4, kMaxKeyframes = 60;
  const double n = std::clamp(std::round(duration_seconds / kSecondsPerKeyframe), kMinKeyframes, kMaxKeyframes);
  std::vector<double> times;
  const auto count = static_cast<std::size_t>(n);
  times.reserve(count);
  // Dividing by n + 1 keeps the times off both the start and the end. 60 s give 10 images from
  // 5.45 s to 54.5 s; 9 s round to 2, are raised to 4 and give 1.8, 3.6, 5.4 and 7.2 s.
  for (std::size_t i = 0; i < count; ++i) times.push_back(static_cast<double>(i + 1) * duration_seconds / (n + 1));
  return times;
}

// Filters the width first and then the height, so a pixel costs the sum of the two tap counts
// rather than their product. The image must hold width * height * 4 bytes.
RgbaImage resize_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t in_w = image.width, in_h = image.height;
  const Axis horizontal = lanczos_axis(in_w, width);
  const Axis vertical = lanczos_axis(in_h, height);
  // Rows resized horizontally first, kept as floats for the second pass.
  std::vector<float> rows(std::size_t{in_h} * width * 4);
  for (std::uint32_t y = 0; y < in_h; ++y) {
    const std::uint8_t* src = image.rgba.data() + std::size_t{y} * in_w * 4;
    float* dst = rows.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = horizontal.weights.data() + std::size_t{x} * horizontal.taps;
      const std::uint8_t* s = src + std::size_t{horizontal.first[x]} * 4;
      float acc[4] = {0, 0, 0, 0};
      const std::size_t taps = taps_at(horizontal, x, in_w);
      for (std::size_t k = 0; k < taps; ++k)
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[k * 4 + c];
      // Neither rounded nor clamped yet, so the second pass works on the exact sums.
      for (int c = 0; c < 4; ++c) dst[std::size_t{x} * 4 + c] = acc[c];
    }
  }
  RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  const std::size_t row_floats = std::size_t{width} * 4;
  std::vector<float> acc(row_floats);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = vertical.weights.data() + std::size_t{y} * vertical.taps;
    const std::size_t taps = taps_at(vertical, y, in_h);
    // Adds whole weighted rows instead of walking down single columns, which reads the memory in
    // order.
    for (std::size_t k = 0; k < taps; ++k) {
      const float* src = rows.data() + (std::size_t{vertical.first[y]} + k) * row_floats;
      const float weight = w[k];
      for (std::size_t i = 0; i < row_floats; ++i) acc[i] += weight * src[i];
    }
    std::uint8_t* dst = out.rgba.data() + std::size_t{y} * row_floats;
    for (std::size_t i = 0; i < row_floats; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_keyframe_image(const RgbaImage& image) {
  const RgbaImage* source = &image;
  // Declared outside the block because source may point to it until the encoding is done.
  RgbaImage scaled;
  if (std::max(image.width, image.height) > kKeyframeMaxSide_px) {
    // One factor for both sides keeps the proportions, and the smaller one makes both fit. If the
    // limit were 1000, 4000x2000 would give 0.25 and 1000x500.
    const double factor = std::min(static_cast<double>(kKeyframeMaxSide_px) / image.width,
                                   static_cast<double>(kKeyframeMaxSide_px) / image.height);
    const auto side = [&](std::uint32_t v) {
      // The short side of a very long, thin picture could round to 0, which the resize can't take.
      return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(v) * factor)));
    };
    scaled = resize_lanczos3(image, side(image.width), side(image.height));
    source = &scaled;
  }
  auto encoded = capture::encode_webp(source->rgba.data(), source->rgba.size(), source->width, source->height,
                                      kKeyframeWebpQuality);
  if (!encoded) return fail("encode keyframe", encoded.error().detail());
  return std::move(*encoded);
}

Result<std::vector<Keyframe>> extract_keyframes_mf(std::string_view path, std::span<const double> times) {
  // Answered before the path is looked at, so an empty request succeeds for any path.
  if (times.empty()) return std::vector<Keyframe>{};
  if (times.size() > kMaxKeyframeTimes)
    return fail("keyframes", "too many times: " + std::to_string(times.size()) + " (limit " +
                                 std::to_string(kMaxKeyframeTimes) + ")");
  if (auto started = mf_startup(); !started) return fail(started.error());
  if (lossy_utf8(path) != path) return fail(std::string("video path is not valid UTF-8"));
  auto opened = open_source_reader(std::filesystem::path(std::string(path)));
  if (!opened) return fail(opened.error());
  media::SourceReader& reader = **opened;
  auto duration = keyframes_duration(reader);
  if (!duration) return fail(duration.error());
  const double d = *duration;
  if (d <= kKeyframeMinDuration_s) return std::vector<Keyframe>{};

  // The output type is set before the current type is read, since the size and stride used for all
  // frames come from the resulting type.
  media::MediaType rgb32;
  rgb32.major = media::Major::video;
  rgb32.subtype = media::Subtype::rgb32;
  if (auto set = reader.set_current_media_type(media::kFirstVideoStream, rgb32); !set)
    return fail(media_error_text("SetCurrentMediaType RGB32: ", set.error()));
  auto current = reader.current_media_type(media::kFirstVideoStream);
  if (!current) return fail(media_error_text("GetCurrentMediaType: ", current.error()));
  const std::uint32_t width = current->width, height = current->height;
  if (width == 0 || height == 0)
    return fail("keyframes: video frame size is " + std::to_string(width) + "x" + std::to_string(height));
  const std::optional<std::int32_t> stride = current->default_stride;

  std::vector<Keyframe> keyframes;
  keyframes.reserve(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    if (!std::isfinite(t) || t < 0 || t >= d) continue;
    auto sample = frame_at(reader, seconds_to_ticks(t));
    if (!sample || !sample->buffer) continue;
    auto image = rgba_of(*sample, width, height, stride);
    if (!image) continue;
    auto bytes = encode_keyframe_image(*image);
    if (!bytes) continue;
    // The decoded frame may lie beside the requested time, so its own time is reported; without a
    // positive one, the requested time stands in.
    const double t_seconds =
        sample->time > 0 ? static_cast<double>(sample->time) / static_cast<double>(kTicksPerSecond) : t;
    // idx is the position in `times`, not in the result: if the second of three times fails, the
    // images carry 0 and 2.
    keyframes.push_back(Keyframe{static_cast<std::uint32_t>(i), t_seconds, std::move(*bytes)});
  }
  // Times outside the video were skipped as well, so a request made up only of those ends here
  // too.
  if (keyframes.empty())
    return fail("keyframes: all " + std::to_string(times.size()) + " seeks/reads failed (duration " + one_decimal(d) +
                "s, " + std::to_string(width) + "x" + std::to_string(height) + ")");
  return keyframes;
}

Result<std::vector<Keyframe>> extract_default_keyframes(std::string_view path) {
  if (auto started = mf_startup(); !started) return fail(started.error());
  if (lossy_utf8(path) != path) return fail(std::string("video path is not valid UTF-8"));
  // The block below closes its reader before extract_keyframes_mf() opens another on the same
  // file.
  double d = 0;
  {
    auto opened = open_source_reader(std::filesystem::path(std::string(path)));
    if (!opened) return fail(opened.error());
    auto duration = keyframes_duration(**opened);
    if (!duration) return fail(duration.error());
    d = *duration;
  }
  // Needed before the times are made, as default_keyframe_times() gives at least 4 even for a tiny
  // duration. Too short a video is an empty success, not an error.
  if (d <= kKeyframeMinDuration_s) return std::vector<Keyframe>{};
  const std::vector<double> times = default_keyframe_times(d);
  return extract_keyframes_mf(path, times);
}

Result<Json> extract_keyframes(std::string_view video_path) {
  auto keyframes = extract_default_keyframes(video_path);
  if (!keyframes) return fail(keyframes.error());
  return to_json(*keyframes);
}

// Single times that gave no image are simply absent from the array; idx tells the caller which
// ones are there.
Result<Json> extract_keyframes_at_times(std::string_view video_path, std::span<const double> times_secs) {
  auto keyframes = extract_keyframes_mf(video_path, times_secs);
  if (!keyframes) return fail(keyframes.error());
  return to_json(*keyframes);
}

}  // namespace zuvor::video
