/*
 * Judges a finished recording with ffprobe and ffmpeg. run_recording_checks leads: it probes the
 * streams, checks sound and size, then extracts four frames and compares them in pairs inside and
 * outside the rectangle where the overlay would appear. A recording that falls short adds a failed
 * check to the caller's list and still returns success, while a step that cannot be carried out
 * returns an error. A failed sound or size check ends the run, so the later checks are then absent
 * from the list.
 */
#include "validation/recording_analysis.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "validation/outside_program.h"

namespace zuvor::validation {

namespace fs = std::filesystem;

namespace {

// "timed out after 60 s": a program that hung is ended, not waited for.
std::string timeout_text() {
  return "timed out after " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnalysisProgramLimit_ms).count()) + " s";
}

std::string trimmed(std::string text) {
  // The unsigned parameter matters: isspace is undefined for negative char values other than EOF.
  auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), is_space);
  auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  // For text of nothing but spaces, first is the end and last is the beginning, so the comparison
  // fails and the result is empty.
  return first < last ? std::string(first, last) : std::string();
}

// The result points into the given object and is valid only while that object lives unchanged.
// Null covers both a missing key and a value that is not an object.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

bool is_codec(const Json& stream, std::string_view type) {
  const Json* codec = find_member(stream, "codec_type");
  return codec != nullptr && codec->is_string() && codec->get_ref<const std::string&>() == type;
}

// A non-negative JSON integer, its low 32 bits.
std::optional<std::uint32_t> dimension(const Json& stream, std::string_view key) {
  const Json* value = find_member(stream, key);
  if (value == nullptr) return std::nullopt;
  // Signed and unsigned integers are both accepted. A fraction, a negative number or a quoted
  // "640" gives absent, which read_probe_document reports as a missing size.
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

Json error_with_probe(std::string_view error, const Json& probe) {
  Json details = Json::object();
  details["error"] = error;
  details["probe"] = probe;
  return details;
}

}  // namespace

Result<RecordingProbe> read_probe_document(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("parse ffprobe json", parsed.error());
  RecordingProbe probe;
  // Moved into the probe before the search, because the stream pointers below lead into this
  // document.
  probe.document = std::move(*parsed);
  static const Json kNoStreams = Json::array();
  const Json* streams = find_member(probe.document, "streams");
  // A missing or malformed list is treated as an empty one, so it ends in the "no video stream"
  // error below without a case of its own.
  if (streams == nullptr || !streams->is_array()) streams = &kNoStreams;

  const Json* video = nullptr;
  for (const Json& stream : *streams) {
    // The first video stream supplies the size and later ones are ignored, whereas audio streams
    // are all counted for check_audio.
    if (video == nullptr && is_codec(stream, "video")) video = &stream;
    if (is_codec(stream, "audio")) ++probe.audio_streams;
  }
  if (video == nullptr) return fail("ffprobe found no video stream");
  auto width = dimension(*video, "width");
  if (!width) return fail("video stream missing width");
  auto height = dimension(*video, "height");
  if (!height) return fail("video stream missing height");
  probe.width = *width;
  probe.height = *height;
  return probe;
}

Result<RecordingProbe> probe_recording(const fs::path& recording) {
  auto run = run_program("ffprobe",
                         {"-v", "error", "-show_entries", "stream=index,codec_type,width,height,duration",
                          "-show_entries", "format=duration", "-of", "json", recording.string()},
                         kAnalysisProgramLimit_ms);
  if (!run) return fail("run ffprobe", run.error());
  // Tested before succeeded(), which is also false after a timeout; the killed program's error
  // text may be empty or cut short.
  if (run->timed_out) return fail("ffprobe failed", timeout_text());
  if (!run->succeeded()) return fail("ffprobe failed", trimmed(lossy_utf8(run->standard_error)));
  return read_probe_document(run->standard_output);
}

bool s16le_has_signal(std::string_view samples) {
  // Steps over whole two-byte samples: a lone last byte is ignored, and empty input returns false.
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const auto low = static_cast<std::uint8_t>(samples[i]);
    const auto high = static_cast<std::uint8_t>(samples[i + 1]);
    // The low byte comes first: bytes 0x00 and 0xFF join to 0xFF00, which as a signed sample is
    // -256 and has magnitude 256. The magnitude is taken as int because 32768 does not fit a
    // 16-bit sample.
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    const int magnitude = std::abs(static_cast<int>(sample));
    if (magnitude >= kAudioSignalMagnitude) return true;
  }
  return false;
}

namespace {

// Rounded half away from zero, at least `floor`, at most the largest
// unsigned 32-bit value.
std::uint32_t rounded_u32(double value, double floor) {
  double r = std::round(value);
  if (!(r >= floor)) r = floor;  // also NaN
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Limited before the cast, since converting a double outside the target's range is undefined.
  if (r > kMax) r = kMax;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

// Places the overlay in the region's top right corner, kOverlayMargin from both edges, and scales
// it to video pixels. A region 640 wide in a video 1280 wide gives sx = 2, so an overlay 200 wide
// has w = 400 and x = (440 - kOverlayMargin) * 2. An overlay too wide for the region would start
// left of it; x is then held at 0. Both region sides must be above zero, as they are divisors.
OverlayRect compute_expected_overlay_rect(std::uint32_t region_width, std::uint32_t region_height,
                                          std::uint32_t video_width, std::uint32_t video_height, double overlay_width,
                                          double overlay_height) {
  const double sx = static_cast<double>(video_width) / region_width;
  const double sy = static_cast<double>(video_height) / region_height;
  OverlayRect rect;
  rect.x = rounded_u32((region_width - overlay_width - kOverlayMargin) * sx, 0);
  rect.y = rounded_u32(kOverlayMargin * sy, 0);
  rect.w = rounded_u32(overlay_width * sx, 1);
  rect.h = rounded_u32(overlay_height * sy, 1);
  return rect;
}

Json to_json(const FrameDeltaMetrics& metrics) {
  Json json = Json::object();
  json["inside_mean_abs_delta"] = metrics.inside_mean_abs_delta;
  json["outside_mean_abs_delta"] = metrics.outside_mean_abs_delta;
  json["inside_to_outside_ratio"] = metrics.inside_to_outside_ratio;
  return json;
}

namespace {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows of RGBA, top row first
};

// libpng's simplified reader; the image is freed on every way out.
class PngReader {
 public:
  PngReader() { image_.version = PNG_IMAGE_VERSION; }
  ~PngReader() { png_image_free(&image_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_image& image() { return image_; }
  std::string message() const { return image_.message[0] != '\0' ? image_.message : "unreadable PNG"; }

 private:
  png_image image_{};
};

bool has_png_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png";
}

Result<RgbaImage> decode_frame(const fs::path& path) {
  auto opening = [&](std::string_view message) { return fail("open frame " + path_text(path), message); };
  if (!has_png_extension(path)) return opening("unsupported image format");
  PngReader reader;
  if (!png_image_begin_read_from_file(&reader.image(), path.c_str())) return opening(reader.message());
  // The format must be set before the size is computed, because PNG_IMAGE_SIZE depends on it. With
  // four bytes per pixel, a 640 by 480 frame needs 640 * 4 * 480 = 1228800 bytes.
  reader.image().format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = reader.image().width;
  image.height = reader.image().height;
  image.pixels.resize(PNG_IMAGE_SIZE(reader.image()));
  // A row stride of 0 asks for rows packed without gaps, top row first, which the single running
  // offset in compare_frames_in_rect relies on.
  if (!png_image_finish_read(&reader.image(), nullptr, image.pixels.data(), 0, nullptr)) {
    return opening(reader.message());
  }
  return image;
}

}  // namespace

Result<FrameDeltaMetrics> compare_frames_in_rect(const fs::path& first, const fs::path& second,
                                                 const OverlayRect& rect) {
  auto a = decode_frame(first);
  if (!a) return fail(a.error());
  auto b = decode_frame(second);
  if (!b) return fail(b.error());
  // One offset serves both pixel buffers below, so frames of unequal size must stop here.
  if (a->width != b->width || a->height != b->height) return fail("frame dimensions differ");

  // The sums are made in 64 bits so that y + h and x + w cannot wrap. The end values are
  // exclusive: x = 10 with w = 5 covers columns 10 to 14.
  const std::uint64_t row_end = std::uint64_t{rect.y} + rect.h;
  const std::uint64_t column_end = std::min<std::uint64_t>(a->width, std::uint64_t{rect.x} + rect.w);
  double inside_sum = 0, outside_sum = 0;
  std::uint64_t inside_count = 0, outside_count = 0;
  std::size_t offset = 0;
  for (std::uint64_t row = 0; row < a->height; ++row) {
    const bool row_inside = rect.y <= row && row < row_end;
    // The offset moves four bytes per pixel, in step with the column, and carries on across rows.
    // Alpha, the fourth byte, is not compared.
    for (std::uint64_t column = 0; column < a->width; ++column, offset += 4) {
      const int dr = std::abs(a->pixels[offset] - b->pixels[offset]);
      const int dg = std::abs(a->pixels[offset + 1] - b->pixels[offset + 1]);
      const int db = std::abs(a->pixels[offset + 2] - b->pixels[offset + 2]);
      // Mean change of the three colours: differences of 30, 0 and 15 give 45 / 3 = 15. The result
      // lies between 0 and 255.
      const double delta = (static_cast<double>(dr + dg) + db) / 3;
      if (row_inside && rect.x <= column && column < column_end) {
        inside_sum += delta;
        ++inside_count;
      } else {
        outside_sum += delta;
        ++outside_count;
      }
    }
  }
  FrameDeltaMetrics metrics;
  // A rectangle wholly outside the frame has no inside pixels, and one covering the frame has no
  // outside pixels; that mean is then 0 instead of 0 / 0.
  metrics.inside_mean_abs_delta = inside_count == 0 ? 0 : inside_sum / static_cast<double>(inside_count);
  metrics.outside_mean_abs_delta = outside_count == 0 ? 0 : outside_sum / static_cast<double>(outside_count);
  // The divisor never drops below kOutsideDeltaFloor, so tiny changes outside the rectangle do not
  // blow up the ratio.
  metrics.inside_to_outside_ratio =
      metrics.inside_mean_abs_delta / std::max(metrics.outside_mean_abs_delta, kOutsideDeltaFloor);
  return metrics;
}

// Only the inside mean decides, and a value equal to the limit already fails. The outside mean and
// the ratio are reported but not judged, so movement elsewhere on the desktop does not fail the
// check.
bool overlay_left_no_trace(const std::array<FrameDeltaMetrics, 3>& comparisons) {
  return std::all_of(comparisons.begin(), comparisons.end(),
                     [](const FrameDeltaMetrics& m) { return m.inside_mean_abs_delta < kOverlayInsideDeltaLimit; });
}

namespace {

// "exit code: 1"; a code with its highest bit set in hexadecimal, as the
// system shows such codes; a signal or the time limit by name.
std::string ended_text(const ProgramOutput& output) {
  // Comes first because a run killed at the limit normally carries a signal too, and the limit is
  // the more useful reason.
  if (output.timed_out) return timeout_text();
  if (!output.exit_code) return "signal: " + std::to_string(output.signal);
  const auto code = static_cast<std::uint32_t>(*output.exit_code);
  if ((code & 0x80000000U) != 0) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "%x", code);
    return std::string("exit code: 0x") + hex.data();
  }
  return "exit code: " + std::to_string(code);
}

}  // namespace

// The -y flag replaces a frame left by an earlier run at the same path. The path is returned
// without looking for the file, so a frame that was not written shows up as an error in
// decode_frame.
Result<fs::path> extract_frame_with_ffmpeg(const fs::path& recording, double seconds, const fs::path& output) {
  auto run = run_program(
      "ffmpeg",
      {"-hide_banner", "-y", "-ss", seek_text(seconds), "-i", recording.string(), "-frames:v", "1", output.string()},
      kAnalysisProgramLimit_ms);
  if (!run) return fail("spawn ffmpeg", run.error());
  if (!run->succeeded()) return fail("ffmpeg extract frame failed with " + ended_text(*run));
  return output;
}

namespace {

// The audio check; true when it passed and the analysis goes on.
Result<bool> check_audio(const AnalysisInput& input, const RecordingProbe& probe,
                         std::vector<ValidationCheck>& checks) {
  constexpr std::string_view kName = "recording_audio_stream";
  if (probe.audio_streams == 0) {
    checks.push_back(
        make_failed_check(kName, error_with_probe("ffprobe found no microphone audio stream", probe.document)));
    return false;
  }
  // Decodes up to two seconds of the first audio stream to raw 16-bit little-endian samples on
  // standard output, the layout s16le_has_signal expects. Sound that starts later does not count.
  auto run = run_program("ffmpeg",
                         {"-v", "error", "-i", input.recording.string(), "-map", "0:a:0", "-t", "2", "-f", "s16le",
                          "-acodec", "pcm_s16le", "-"},
                         kAnalysisProgramLimit_ms);
  if (!run) return fail("run ffmpeg audio decode", run.error());
  if (run->timed_out) return fail("ffmpeg audio decode failed", timeout_text());
  if (!run->succeeded()) return fail("ffmpeg audio decode failed", lossy_utf8(run->standard_error));
  if (!s16le_has_signal(run->standard_output)) {
    checks.push_back(make_failed_check(kName, error_with_probe("decoded microphone audio was silent", probe.document)));
    return false;
  }
  Json details = Json::object();
  details["audio_signal"] = true;
  details["audio_streams"] = probe.audio_streams;
  checks.push_back(make_passed_check(kName, std::move(details)));
  return true;
}

// The size check; true when it passed.
bool check_dimensions(const AnalysisInput& input, const RecordingProbe& probe, std::vector<ValidationCheck>& checks) {
  constexpr std::string_view kName = "recording_region_dimensions";
  // Each scale is video pixels per logical pixel. A 640 by 480 region recorded at 1280 by 960
  // gives 2 and 2, which agree; at 1280 by 480 it gives 2 and 1, a difference of 1. The size of
  // the scale does not matter, only that both axes share it.
  const double scale_x = static_cast<double>(probe.width) / input.region.w;
  const double scale_y = static_cast<double>(probe.height) / input.region.h;
  Json video = Json::object();
  video["width"] = probe.width;
  video["height"] = probe.height;
  Json details = Json::object();
  details["scale_x"] = scale_x;
  details["scale_y"] = scale_y;
  details["video"] = std::move(video);
  if (std::abs(scale_x - scale_y) > kScaleTolerance) {
    Json region = Json::object();
    region["w"] = input.region.w;
    region["h"] = input.region.h;
    details["error"] = "video scale differs by axis";
    details["selected_region"] = std::move(region);
    checks.push_back(make_failed_check(kName, std::move(details)));
    return false;
  }
  details["selected_region"] = region_json(input.region);
  checks.push_back(make_passed_check(kName, std::move(details)));
  return true;
}

}  // namespace

Status run_recording_checks(const AnalysisInput& input, std::vector<ValidationCheck>& checks) {
  auto probe = probe_recording(input.recording);
  if (!probe) return fail(probe.error());
  auto audio = check_audio(input, *probe, checks);
  if (!audio) return fail(audio.error());
  // The failed check is already in the list, so the run itself counts as done.
  if (!*audio) return {};
  if (!check_dimensions(input, *probe, checks)) return {};

  // A bare file name has no parent; the working folder then takes the frames.
  const fs::path parent = input.recording.has_parent_path() ? input.recording.parent_path() : fs::path(".");
  const fs::path frame_dir = parent / kFrameDirName;
  std::error_code ec;
  fs::create_directories(frame_dir, ec);
  // A folder that already exists is not an error here, so repeated runs can share it.
  if (ec) return fail("create frame dir", ec.message());
  std::array<fs::path, kFrameNames.size()> frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Time and name share the index, in the order of the timeline's phases; the pairs and the
    // frame paths below rely on the same order.
    auto frame = extract_frame_with_ffmpeg(input.recording, input.frame_times[i], frame_dir / kFrameNames[i]);
    if (!frame) return fail(frame.error());
    frames[i] = std::move(*frame);
  }

  // The frames are in video pixels, so the overlay's logical size has to be scaled before it can
  // serve as a rectangle in them.
  const OverlayRect rect = compute_expected_overlay_rect(input.region.w, input.region.h, probe->width, probe->height,
                                                         input.overlay_width, input.overlay_height);
  struct Pair {
    std::size_t first, second;
    std::string_view key;
  };
  // Frame 0 is before the overlay, 1 shown, 2 hidden, 3 shown again. The pairs thus test the first
  // showing, what remains after hiding, and the second showing.
  constexpr std::array<Pair, 3> kPairs{Pair{0, 1, "camera_on_vs_initial_off"},
                                       Pair{0, 2, "camera_hidden_vs_initial_off"},
                                       Pair{2, 3, "camera_on_again_vs_hidden"}};
  Json details = Json::object();
  std::array<FrameDeltaMetrics, kPairs.size()> comparisons{};
  for (std::size_t i = 0; i < kPairs.size(); ++i) {
    auto metrics = compare_frames_in_rect(frames[kPairs[i].first], frames[kPairs[i].second], rect);
    // An error here drops the whole check, since it joins the list only after all three
    // comparisons are done.
    if (!metrics) return fail(metrics.error());
    comparisons[i] = *metrics;
    details[std::string(kPairs[i].key)] = to_json(*metrics);
  }
  Json expected_rect = Json::object();
  expected_rect["x"] = rect.x;
  expected_rect["y"] = rect.y;
  expected_rect["w"] = rect.w;
  expected_rect["h"] = rect.h;
  expected_rect["logical_w"] = input.overlay_width;
  expected_rect["logical_h"] = input.overlay_height;
  Json frame_paths = Json::object();
  frame_paths["off"] = path_text(frames[0]);
  frame_paths["on"] = path_text(frames[1]);
  frame_paths["hidden"] = path_text(frames[2]);
  frame_paths["on_again"] = path_text(frames[3]);
  details["expected"] =
      "camera overlay window is parked outside the displays: the recorded region should not change when it shows "
      "or hides";
  details["expected_overlay_rect"] = std::move(expected_rect);
  details["frames"] = std::move(frame_paths);
  details["frame_times_s"] =
      Json::array({input.frame_times[0], input.frame_times[1], input.frame_times[2], input.frame_times[3]});
  // Filled in by hand because the status depends on the comparisons, while the make_ helpers each
  // fix one. The check passes when the rectangle did not change, and the measurements are kept
  // either way.
  ValidationCheck check;
  check.name = "camera_overlay_leaves_region_unchanged";
  check.status = overlay_left_no_trace(comparisons) ? CheckStatus::passed : CheckStatus::failed;
  check.details = std::move(details);
  check.artifact = path_text(input.recording);
  checks.push_back(std::move(check));
  return {};
}

}  // namespace zuvor::validation
