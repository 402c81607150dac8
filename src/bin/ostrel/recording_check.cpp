/*
 * Makes a short recording and decides from the resulting file whether recording works.
 * check_native_recording starts the recorder, waits, stops it and hands the result to
 * examine_recording, which copies the file and puts the copy through tests that build on each
 * other: size, ffprobe document, streams, microphone signal, dimensions. The first test that fails
 * ends the examination and becomes the returned check. The two outside programs run under one time
 * limit, and their output is parsed here without trusting its shape.
 */
#include "bin/ostrel/recording_check.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "bin/ostrel/native_report.h"
#include "bin/ostrel/text.h"
#include "validation/outside_program.h"
#include "video/recorder.h"

namespace zuvor::ostrel {

namespace fs = std::filesystem;
using validation::ValidationCheck;

namespace {

// "timed out after 60 s"
std::string timeout_text() {
  return "timed out after " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kOutsideProgramLimit_ms).count()) + " s";
}

// |a - b| without overflow.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// How far off an axis may be: the encoder rounds odd sizes to even ones and
// scaling may round each edge once.
constexpr std::uint64_t kDimensionSlack_px = 2;

// For failures before anything was copied to the artifact path: the check names no file, because
// this run has produced none there.
ValidationCheck failed_without_artifact(std::string_view name, std::string error) {
  return plain_check(name, validation::CheckStatus::failed, error_details(std::move(error)));
}

}  // namespace

Result<Json> run_ffprobe(const fs::path& file) {
  auto run = validation::run_program("ffprobe",
                                     {"-v", "error", "-show_entries", "stream=index,codec_type,width,height,duration",
                                      "-show_entries", "format=duration", "-of", "json", file.string()},
                                     kOutsideProgramLimit_ms);
  // Three outcomes are kept apart in this order: the program could not be run, it was stopped by
  // the time limit, or it ended with a failure. Only the last has an error text of its own worth
  // quoting.
  if (!run) return fail("run ffprobe", run.error());
  if (run->timed_out) return fail("ffprobe failed", timeout_text());
  if (!run->succeeded()) {
    // The error output may hold bytes that are not UTF-8, for example from a file name, so it is
    // converted before it goes into a JSON report.
    return fail("ffprobe failed", trim_white_space(lossy_utf8(run->standard_error)));
  }
  auto document = parse_json(run->standard_output);
  if (!document) return fail("parse ffprobe json", document.error());
  return std::move(*document);
}

// A document of an unexpected shape counts as 0 streams instead of throwing, so the caller reports
// a missing stream. Entries that are not objects or lack a string type are passed over.
std::uint64_t count_streams_by_type(const Json& probe, std::string_view codec_type) {
  if (!probe.is_object()) return 0;
  auto streams = probe.find("streams");
  if (streams == probe.end() || !streams->is_array()) return 0;
  std::uint64_t count = 0;
  for (const auto& stream : *streams) {
    if (!stream.is_object()) continue;
    auto type = stream.find("codec_type");
    if (type != stream.end() && type->is_string() && type->get_ref<const std::string&>() == codec_type) ++count;
  }
  return count;
}

bool samples_have_signal(std::string_view s16le) {
  // The test on i + 1 keeps the pair inside the buffer and drops a trailing odd byte; an empty
  // buffer has no signal.
  for (std::size_t i = 0; i + 1 < s16le.size(); i += 2) {
    auto low = static_cast<std::uint8_t>(s16le[i]);
    auto high = static_cast<std::uint8_t>(s16le[i + 1]);
    // The bytes are joined as unsigned and then read as signed: 21 00 (hex) is 33 and counts as
    // signal, DF FF is -33 and counts too, 20 00 is 32 and does not.
    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    // Negating as int matters for -32768, whose magnitude 32768 does not fit in 16 bits.
    int magnitude = sample < 0 ? -static_cast<int>(sample) : sample;
    if (magnitude >= kSignalMagnitude) return true;
  }
  return false;
}

Result<bool> decoded_audio_has_signal(const fs::path& file) {
  // The map picks the first audio stream of the file and makes ffmpeg fail when there is none,
  // which is why examine_recording counts audio streams first. The final "-" sends the raw samples
  // to standard output, where they are read below.
  auto run = validation::run_program(
      "ffmpeg",
      {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-t", "2", "-f", "s16le", "-acodec", "pcm_s16le", "-"},
      kOutsideProgramLimit_ms);
  if (!run) return fail("run ffmpeg audio decode", run.error());
  if (run->timed_out) return fail("ffmpeg audio decode failed", timeout_text());
  if (!run->succeeded()) return fail("ffmpeg audio decode failed", lossy_utf8(run->standard_error));
  return samples_have_signal(run->standard_output);
}

bool dimensions_match(std::uint32_t actual_width, std::uint32_t actual_height, std::uint32_t expected_width,
                      std::uint32_t expected_height) {
  // Both axes must fit the same candidate size. For an expected 1280x720, 1281x720 passes here and
  // 2560x1440 passes as the doubled size below, but 2560x720 fails both tests.
  if (distance(actual_width, expected_width) <= kDimensionSlack_px &&
      distance(actual_height, expected_height) <= kDimensionSlack_px) {
    return true;
  }
  // A display that records at twice its logical size.
  constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
  // Doubling is done in 64 bits and capped at the 32-bit maximum, so an expected 3000000000
  // becomes 4294967295 instead of wrapping round to a small number.
  const std::uint64_t double_width = std::min<std::uint64_t>(std::uint64_t{expected_width} * 2, kMaxU32);
  const std::uint64_t double_height = std::min<std::uint64_t>(std::uint64_t{expected_height} * 2, kMaxU32);
  return distance(actual_width, double_width) <= kDimensionSlack_px &&
         distance(actual_height, double_height) <= kDimensionSlack_px;
}

std::uint32_t probe_dimension(const Json& stream, std::string_view key) {
  if (!stream.is_object()) return 0;
  auto value = stream.find(std::string(key));
  if (value == stream.end()) return 0;
  // The cast keeps the low 32 bits: 4294967298 becomes 2. A missing key, a string or a fraction
  // falls through to 0.
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer()) {
    auto signed_value = value->get<std::int64_t>();
    // A negative size becomes 0 here; the cast alone would turn -1 into 4294967295.
    return signed_value < 0 ? 0 : static_cast<std::uint32_t>(signed_value);
  }
  if (is_wide_integer(*value)) {
    auto wide = as_u128(*value);
    return wide ? static_cast<std::uint32_t>(*wide) : 0;
  }
  return 0;
}

RecorderControl engine_recorder() {
  RecorderControl control;
  control.start = [](const fs::path& dir, const video::VideoScope& scope, const video::RecordingAudioOptions& audio) {
    return video::start_windows_recording(dir, scope, audio);
  };
  control.stop = [] { return video::stop_windows_recording(); };
  return control;
}

// Runs the whole recording on the calling thread and returns only when it has been stopped and
// examined, so successive calls from one thread do not overlap on the shared recorder.
ValidationCheck check_native_recording(RecordingRequest request, const RecorderControl& recorder) {
  // Recordings with and without the microphone get separate data directories, so the recorder's
  // own files of the two kinds stay apart.
  const fs::path data_dir = request.artifacts_dir / (request.with_microphone ? kAudioDataDir : kNoAudioDataDir);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return failed_without_artifact(request.name, step_error("create app data dir", ec.message()));

  video::RecordingAudioOptions audio;
  audio.microphone = request.with_microphone;
  audio.computer = false;
  audio.mic_device_id = std::nullopt;
  audio.segment_only = false;
  // Only the microphone is varied; computer audio stays off, so an audio stream found later can be
  // put down to the microphone. When the start fails the function returns at once, without waiting
  // or calling stop.
  if (auto started = recorder.start(data_dir, request.scope, audio); !started) {
    return failed_without_artifact(request.name, started.error());
  }
  std::this_thread::sleep_for(recorder.length);
  auto stopped = recorder.stop();
  if (!stopped) return failed_without_artifact(request.name, stopped.error());
  return examine_recording(request, *stopped);
}

ValidationCheck examine_recording(const RecordingRequest& request, const video::StoppedRecording& stopped) {
  const auto& artifact = request.artifact_path;
  auto failed = [&](Json details) { return native_check(request.name, std::move(details), artifact); };

  std::error_code ec;
  // Overwriting lets a reused artifacts directory take a new run. The tests below read this copy,
  // not the recorder's file.
  fs::copy_file(stopped.path, artifact, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    Json details = error_details(step_error("copy recording artifact", ec.message()));
    details["source_path"] = stopped.path;
    return failed(std::move(details));
  }
  const std::uintmax_t size = fs::file_size(artifact, ec);
  if (ec) return failed(error_details(step_error("stat recording artifact", ec.message())));
  // The limit itself is enough: 4095 bytes fail, 4096 pass. Testing the size first spares an
  // ffprobe run on a file that is nearly empty.
  if (size < kMinRecording_bytes) {
    Json details = error_details("recording artifact is too small to be credible");
    details["size_bytes"] = size;
    return failed(std::move(details));
  }

  auto probe = run_ffprobe(artifact);
  if (!probe) return failed(error_details(probe.error()));
  // Failures from here on carry the probe document, so the report shows what ffprobe saw. It is
  // copied each time because the success path still needs it.
  auto with_probe = [&](std::string error) {
    Json details = error_details(std::move(error));
    details["probe"] = *probe;
    return details;
  };

  const std::uint64_t video_streams = count_streams_by_type(*probe, "video");
  const std::uint64_t audio_streams = count_streams_by_type(*probe, "audio");
  // Only the first video stream gives the size to compare; later ones are counted but not
  // measured.
  std::optional<PixelSize> actual;
  if (auto streams = probe->find("streams"); streams != probe->end() && streams->is_array()) {
    for (const auto& stream : *streams) {
      if (!stream.is_object()) continue;
      auto type = stream.find("codec_type");
      if (type != stream.end() && type->is_string() && type->get_ref<const std::string&>() == "video") {
        actual = PixelSize{probe_dimension(stream, "width"), probe_dimension(stream, "height")};
        break;
      }
    }
  }
  if (video_streams == 0) return failed(with_probe("ffprobe did not find a video stream"));
  if (request.with_microphone && audio_streams == 0) {
    return failed(with_probe("ffprobe did not find a microphone audio stream"));
  }
  if (request.with_microphone) {
    auto signal = decoded_audio_has_signal(artifact);
    // A decoder that failed and a decoder that delivered silence are reported differently: the
    // first has no verdict on the sound, the second has a negative one.
    if (!signal) return failed(with_probe(signal.error()));
    if (!*signal) return failed(with_probe("decoded microphone audio was silent"));
  }
  // The comparison needs both sizes. A request without an expected size, such as a window
  // recording, passes without it.
  if (actual && request.expected_size) {
    const PixelSize& expected = *request.expected_size;
    if (!dimensions_match(actual->width, actual->height, expected.width, expected.height)) {
      Json details = with_probe("recorded video dimensions did not match selected capture scope");
      details["selected_scope"] = request.selected_scope;
      details["actual_pixel_width"] = actual->width;
      details["actual_pixel_height"] = actual->height;
      details["expected_pixel_width"] = expected.width;
      details["expected_pixel_height"] = expected.height;
      return failed(std::move(details));
    }
  }

  // These are the recorder's own figures. They are reported beside the size measured on disk but
  // not compared with it.
  Json stop_info = Json::object();
  stop_info["duration_ms"] = stopped.duration_ms;
  stop_info["size_bytes"] = stopped.size_bytes;
  Json details = Json::object();
  details["path"] = validation::path_text(artifact);
  details["size_bytes"] = size;
  details["stop_info"] = std::move(stop_info);
  details["selected_scope"] = request.selected_scope;
  if (request.expected_size) {
    Json expected = Json::object();
    expected["width"] = request.expected_size->width;
    expected["height"] = request.expected_size->height;
    details["expected_dimensions"] = std::move(expected);
  } else {
    details["expected_dimensions"] = nullptr;
  }
  details["with_audio"] = request.with_microphone;
  details["video_streams"] = video_streams;
  details["audio_streams"] = audio_streams;
  // With the microphone on, a silent or undecodable recording has already returned, so true is the
  // only value left; null means the sound was not tested.
  details["audio_signal"] = request.with_microphone ? Json(true) : Json(nullptr);
  // The probe is moved out last, since with_probe and the stream search above read it.
  details["probe"] = std::move(*probe);
  return native_passed_check(request.name, std::move(details), artifact);
}

}  // namespace zuvor::ostrel
