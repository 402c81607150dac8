// The capture handler of a screen recording, which owns the recording's
// fragmented-MP4 writer and writes every captured frame with the audio
// queued since, and the frame-repeat pump that keeps a still screen (and
// its audio) flowing into the file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "audio_mix/audio_queue.h"
#include "platform/capture_session/capture_session.h"
#include "video/fmp4_writer.h"
#include "video/records.h"

namespace zuvor::video {

// 3 Mbit/s: clear 1080p screen content at a file size fit for upload.
inline constexpr std::uint32_t kRecordingBitrate_bps = 3'000'000;
// The pump wakes four times a second; a still frame is repeated once it is
// half a second old, so a moving screen is never padded with repeats.
inline constexpr auto kPumpPeriod_ms = std::chrono::milliseconds(250);
inline constexpr auto kPumpLockWait_ms = std::chrono::milliseconds(250);
inline constexpr auto kRepeatThreshold_ns = std::chrono::nanoseconds(500'000'000);
// Ten seconds of failed writes at 30 frames a second: the encoder is wedged.
inline constexpr std::uint32_t kMaxConsecutiveSendFailures = 300;

struct CaptureHandlerSettings {
  std::filesystem::path output_path;
  std::shared_ptr<audio_mix::RecordingAudioQueue> audio_queue;
  std::optional<RecordingAudioFormat> audio_format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<CropRect> crop;
};

class CaptureHandler final : public platform::capture::FrameHandler {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // wgc_session_new: opens the writer. The writer's error text on failure.
  static Result<std::unique_ptr<CaptureHandler>> create(const CaptureHandlerSettings& settings);

  Status on_frame(const platform::capture::Frame& frame) override;  // wgc_frame_arrived
  Status on_closed() override;                                      // wgc_session_closed
  Status handle_send_frame_failure(const std::string& error);
  // One wake-up of the pump; the handler's lock must be held.
  void pump_tick();

  std::uint64_t frame_count() const { return frame_count_; }
  // Video samples that reached the writer (frames and repeats).
  std::uint64_t video_samples_written() const { return video_samples_written_; }
  bool has_writer() const { return writer_.has_value(); }
  // How long the file plays: the time of the last video sample, known once
  // the session has closed and the last frame was repeated at the stop.
  std::optional<std::chrono::milliseconds> written_duration() const { return written_duration_; }

 private:
  CaptureHandler() = default;
  std::int64_t ticks_since_first(Instant now) const;

  std::optional<Fmp4Writer> writer_;
  std::optional<Instant> first_frame_instant_;
  std::optional<Instant> last_frame_instant_;
  std::shared_ptr<audio_mix::RecordingAudioQueue> audio_queue_;
  std::uint64_t frame_count_ = 0;
  std::optional<CropRect> crop_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t consecutive_send_failures_ = 0;
  bool write_failure_reported_ = false;
  std::uint64_t video_samples_written_ = 0;
  std::optional<std::chrono::milliseconds> written_duration_;
};

// The capture handler behind the session's lock, as the pump and the stop
// see it.
CaptureHandler& capture_handler(platform::capture::LockedHandler& locked);

// The pump: until `stop` is set, every 250 ms take the handler's lock (at
// most 250 ms of waiting) and run one tick. A stop requested on `wake` also
// ends the sleep at once. `queue` is null for a recording without audio.
void recording_pump_thread(std::shared_ptr<std::atomic<bool>> stop,
                           std::shared_ptr<platform::capture::LockedHandler> handler,
                           std::shared_ptr<audio_mix::RecordingAudioQueue> queue, std::stop_token wake = {});

}  // namespace zuvor::video
