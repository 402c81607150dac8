// The checks of a finished self-test recording: its microphone audio holds a
// signal, its video is the recorded region at one scale on both axes, and
// the camera overlay left no pixels where it would have been: it stays in
// screen captures (the camera has no track of its own here) and is parked
// outside every display while it shows, so the recorded region must not
// change when it shows or hides. ffprobe and ffmpeg (found on PATH) read the file; four
// frames are written beside it and compared.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "validation/camera_scenario_rules.h"
#include "validation/check.h"

namespace zuvor::validation {

// ffprobe and ffmpeg read a few seconds of a small file in well under a
// second; a minute leaves room for a loaded machine and still ends a hung
// program.
inline constexpr std::chrono::milliseconds kAnalysisProgramLimit_ms{60'000};
// A sample this loud or louder is more than the noise floor of a silent
// input (dither, rounding in the mixer).
inline constexpr int kAudioSignalMagnitude = 33;
// The most two axes' scales may differ: the encoder rounds odd sizes to even
// ones, a few pixels on a few hundred.
inline constexpr double kScaleTolerance = 0.05;
// The overlay's margin from the region's top and right edges, in the
// region's units.
inline constexpr double kOverlayMargin = 16;
// Below this mean colour difference the pixels where the overlay would be
// did not change: encoder noise stays well under it, a window drawn there
// is far above it.
inline constexpr double kOverlayInsideDeltaLimit = 4.0;
// The outside mean's floor in the ratio, so that a still desktop does not
// divide by zero.
inline constexpr double kOutsideDeltaFloor = 0.1;

inline constexpr std::string_view kFrameDirName = "camera-toggle-frames";
inline constexpr std::array<std::string_view, 4> kFrameNames{"00-camera-off.png", "01-camera-on.png",
                                                             "02-camera-hidden.png", "03-camera-on-again.png"};

struct RecordingProbe {
  Json document;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t audio_streams = 0;
};

// "run ffprobe: …", "ffprobe failed: …" (its trimmed standard error),
// "parse ffprobe json: …", "ffprobe found no video stream", "video stream
// missing width", "video stream missing height".
Result<RecordingProbe> probe_recording(const std::filesystem::path& recording);
// The same, from ffprobe's standard output.
Result<RecordingProbe> read_probe_document(std::string_view text);

// Raw signed 16-bit little-endian samples: whether one has a magnitude of
// kAudioSignalMagnitude or more. A trailing odd byte is ignored.
bool s16le_has_signal(std::string_view samples);

// Where the overlay would show in the video, in video pixels.
struct OverlayRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const OverlayRect&) const = default;
};

OverlayRect compute_expected_overlay_rect(std::uint32_t region_width, std::uint32_t region_height,
                                          std::uint32_t video_width, std::uint32_t video_height, double overlay_width,
                                          double overlay_height);

struct FrameDeltaMetrics {
  double inside_mean_abs_delta = 0;
  double outside_mean_abs_delta = 0;
  double inside_to_outside_ratio = 0;
};

Json to_json(const FrameDeltaMetrics& metrics);

// Decodes two PNG frames and compares them pixel by pixel inside and outside
// the rectangle. "open frame <path>: …", "frame dimensions differ".
Result<FrameDeltaMetrics> compare_frames_in_rect(const std::filesystem::path& first,
                                                 const std::filesystem::path& second, const OverlayRect& rect);

// The overlay check's verdict over its three comparisons: every inside mean
// below kOverlayInsideDeltaLimit. The outside means do not decide.
bool overlay_left_no_trace(const std::array<FrameDeltaMetrics, 3>& comparisons);

// Writes the frame at `seconds` with ffmpeg: the output path, or "spawn
// ffmpeg: …", "ffmpeg extract frame failed with exit code: N".
Result<std::filesystem::path> extract_frame_with_ffmpeg(const std::filesystem::path& recording, double seconds,
                                                        const std::filesystem::path& output);

// What the analysis takes in.
struct AnalysisInput {
  std::filesystem::path recording;
  SelectedRegion region;
  double overlay_width = 0;  // logical pixels
  double overlay_height = 0;
  FrameTimes frame_times = kNominalFrameTimes_s;
};

// Appends "recording_audio_stream", then "recording_region_dimensions" and
// "camera_overlay_leaves_region_unchanged" while the earlier ones passed. A
// failed check ends the analysis with success; an error (a program that
// cannot run or fails, a frame that cannot be read) ends it with that text,
// the checks appended so far kept.
Status run_recording_checks(const AnalysisInput& input, std::vector<ValidationCheck>& checks);

}  // namespace zuvor::validation
