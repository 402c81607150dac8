/*
 * Turns captured frames and queued audio into one fragmented MP4. on_frame() writes a picture and
 * then the audio drained from the queue; pump_tick(), run periodically by recording_pump_thread(),
 * repeats the last picture when frames stop coming. on_closed() takes the writer out of the
 * handler, adds a last repeat and the remaining audio, and finalizes the file. The pump takes the
 * handler's lock because pump_tick() uses the same writer and instants as on_frame(). Audio from
 * before the first frame or from a pause is drained and dropped, so it doesn't pile up.
 */
#include "video/frame_handler.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "telemetry/telemetry.h"

namespace zuvor::video {

namespace {

// Stays at the maximum instead of wrapping to 0, so that a run of failures can't fall back below
// its limit and a frame count can't look like no frames at all.
std::uint64_t saturating_inc(std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1; }
std::uint32_t saturating_inc(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// The writer's view of one captured frame.
class FrameSource final : public CapturedFrameSource {
 public:
  explicit FrameSource(const platform::capture::Frame& frame) : frame_(frame) {}
  std::uint32_t width() const override { return frame_.width; }
  std::uint32_t height() const override { return frame_.height; }
  Result<std::int64_t> system_relative_time() const override { return frame_.time; }
  Result<FrameImage> read_back() const override {
    return FrameImage{frame_.data, frame_.stride, frame_.width, frame_.height};
  }
  Result<FrameImage> read_back_box(std::uint32_t x, std::uint32_t y, std::uint32_t right,
                                   std::uint32_t bottom) const override {
    // right and bottom are exclusive and may equal the frame's size; an empty or inverted box is
    // refused, which keeps the unsigned differences below from wrapping.
    if (right > frame_.width || bottom > frame_.height || x >= right || y >= bottom)
      return fail("box outside the frame");
    // Points at the box's top-left pixel without copying and keeps the frame's stride, since the
    // rows still lie that far apart. With a stride of 7680, the box at (10, 2) starts at byte 2 *
    // 7680 + 10 * 4 = 15400.
    return FrameImage{frame_.data + std::size_t{y} * frame_.stride + std::size_t{x} * 4, frame_.stride, right - x,
                      bottom - y};
  }

 private:
  // Not owned: the frame must outlive this object, which on_frame() creates for a single write.
  const platform::capture::Frame& frame_;
};

}  // namespace

Result<std::unique_ptr<CaptureHandler>> CaptureHandler::create(const CaptureHandlerSettings& settings) {
  auto writer = open_fmp4_writer(settings.output_path, settings.width, settings.height, kRecordingBitrate_bps,
                                 settings.audio_format);
  if (!writer) {
    telemetry::capture_failure(
        "windows_encoder_init",
        "fragmented MP4 writer init failed (" + size_text(settings.width, settings.height) + "): " + writer.error(),
        telemetry::Level::error);
    return fail(writer.error());
  }
  // The constructor is private, so std::make_unique can't call it.
  std::unique_ptr<CaptureHandler> handler(new CaptureHandler());
  handler->writer_.emplace(std::move(*writer));
  handler->audio_queue_ = settings.audio_queue;
  handler->crop_ = settings.crop;
  handler->width_ = settings.width;
  handler->height_ = settings.height;
  return handler;
}

// first_frame_instant_ must be set; both callers test it first. The division truncates, so 1234567
// ns become 12345 ticks, and a time before the first frame gives 0.
std::int64_t CaptureHandler::ticks_since_first(Instant now) const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *first_frame_instant_).count();
  return ns < 0 ? 0 : ns / 100;
}

Status CaptureHandler::on_frame(const platform::capture::Frame& frame) {
  frame_count_ = saturating_inc(frame_count_);
  const Instant now = std::chrono::steady_clock::now();
  const bool first = !first_frame_instant_;
  if (first) first_frame_instant_ = now;
  // Set for paused and failed frames as well: pump_tick() measures how long the screen has been
  // still from the last delivery, not from the last successful write.
  last_frame_instant_ = now;
  auto* queue = audio_queue_.get();
  if (queue != nullptr) {
    queue->note_capture_frame(now);
    if (first) {
      const auto discarded = queue->drain(audio_mix::AudioDrainPath::pre_roll).size();
      if (auto state = queue->state().lock()) {
        const std::uint64_t rate = std::max<std::uint64_t>((*state)->bytes_per_second, 1);
        // Multiplies before dividing so that parts of a second survive, and caps a product that
        // would overflow. 19200 bytes at 192000 bytes a second give 19200000 / 192000 = 100 ms.
        const std::uint64_t bytes_ms = discarded > std::numeric_limits<std::uint64_t>::max() / 1000
                                           ? std::numeric_limits<std::uint64_t>::max()
                                           : discarded * 1000;
        telemetry::add_breadcrumb(
            "windows_audio_pre_roll", telemetry::Level::info,
            "discarded " + std::to_string(bytes_ms / rate) + " ms of audio captured before the first frame");
      }
    }
  }
  // The queue is drained during a pause too, or the paused sound would be written once recording
  // goes on.
  if (video_paused.load()) {
    if (queue != nullptr) (void)queue->drain(audio_mix::AudioDrainPath::paused);
    return {};
  }
  if (!writer_) return {};
  FrameSource source(frame);
  auto t = frame_timestamp(*writer_, source);
  // Returns before the drain below, so the queued audio waits for the next one.
  if (!t) return handle_send_frame_failure(t.error());
  if (queue != nullptr) queue->begin_writer_call(audio_mix::WriterCallKind::video);
  auto result = write_video_frame(*writer_, source, crop_, *t);
  if (queue != nullptr) {
    queue->end_writer_call(audio_mix::WriterCallKind::video);
    // Drained after the picture call, so audio queued while that ran goes along. The audio is
    // written even when the picture failed; result is examined only afterwards.
    auto bytes = queue->drain(audio_mix::AudioDrainPath::frame);
    queue->begin_writer_call(audio_mix::WriterCallKind::audio);
    write_audio_chunk(*writer_, *t, bytes);
    queue->end_writer_call(audio_mix::WriterCallKind::audio);
  }
  if (!result) return handle_send_frame_failure(result.error());
  // False means that the frame gate skipped the picture. That isn't a failure: the sample count
  // stays, but a run of failures still ends here.
  if (*result) ++video_samples_written_;
  consecutive_send_failures_ = 0;
  return {};
}

// Reports the first failure only, through a flag shared with pump_tick(), so that a failing
// encoder doesn't flood telemetry.
Status CaptureHandler::handle_send_frame_failure(const std::string& error) {
  consecutive_send_failures_ = saturating_inc(consecutive_send_failures_);
  const std::string where = std::to_string(frame_count_) + " (" + size_text(width_, height_) + "): " + error;
  if (!write_failure_reported_) {
    write_failure_reported_ = true;
    telemetry::capture_failure("windows_send_frame", "fragmented MP4 write_frame failed at frame " + where,
                               telemetry::Level::error);
  }
  // Failures 1 to 299 in a row return success and the recording goes on; the 300th returns the
  // error. One frame that gets through on_frame() without a write error restarts the count.
  if (consecutive_send_failures_ < kMaxConsecutiveSendFailures) return {};
  telemetry::capture_failure(
      "windows_send_frame_wedged",
      "aborting: " + std::to_string(consecutive_send_failures_) + " consecutive send_frame failures at frame " + where,
      telemetry::Level::error);
  return fail(error);
}

Status CaptureHandler::on_closed() {
  if (frame_count_ == 0)
    telemetry::capture_failure("windows_zero_frames",
                               "WGC session delivered 0 frames before close (" + size_text(width_, height_) + ")",
                               telemetry::Level::error);
  if (!writer_) return {};
  // A moved-from optional still holds a value, hence the reset. From here on writer_ is empty, so
  // on_frame() and pump_tick() write nothing more and a second on_closed() returns early.
  Fmp4Writer writer = std::move(*writer_);
  writer_.reset();
  // The last frame is repeated at the stop with or without audio: on a
  // still screen the file then lasts until the stop, not one frame.
  auto* queue = audio_queue_.get();
  if (!first_frame_instant_) {
    if (queue != nullptr) (void)queue->drain(audio_mix::AudioDrainPath::pre_roll);
  } else if (video_paused.load()) {
    if (queue != nullptr) (void)queue->drain(audio_mix::AudioDrainPath::paused);
  } else {
    // One time serves both the repeat and the audio, so the sound is measured against the clock of
    // the last picture.
    const std::int64_t t = ticks_since_first(std::chrono::steady_clock::now());
    if (auto repeated = write_repeated_frame(writer, t); !repeated)
      telemetry::add_breadcrumb("windows_repeat_frame_stop", telemetry::Level::warning,
                                "repeating the last frame at stop failed: " + repeated.error());
    if (queue != nullptr) {
      auto bytes = queue->drain(audio_mix::AudioDrainPath::stop);
      write_audio_chunk(writer, t, bytes);
    }
  }
  // The file plays as long as its longer track: the last video sample's
  // time (100 ns ticks), or the audio written, which runs on when frames
  // come slowly.
  std::int64_t written_ticks = writer.last_written_video_time.value_or(0);
  if (writer.audio && writer.audio->sample_rate > 0) {
    const auto audio_ticks =
        static_cast<std::int64_t>(writer.audio->sample_frames_written * kTicksPerSecond / writer.audio->sample_rate);
    written_ticks = std::max(written_ticks, audio_ticks);
  }
  if (writer.last_written_video_time) written_duration_ = std::chrono::milliseconds(written_ticks / 10'000);
  written_duration_ = std::chrono::milliseconds(*writer.last_written_video_time / 10'000);
  if (auto finished = finalize_fmp4_writer(std::move(writer)); !finished) {
    telemetry::capture_failure("windows_encoder_finish",
                               "fragmented MP4 finish failed after " + std::to_string(frame_count_) + " frames (" +
                                   size_text(width_, height_) + "): " + finished.error(),
                               telemetry::Level::error);
    return fail(finished.error());
  }
  return {};
}

// A recording without audio is pumped as well: the capture delivers frames
// only when the picture changes, so without repeats a still screen would
// leave a file of a single frame.
void CaptureHandler::pump_tick() {
  auto* queue = audio_queue_.get();
  if (video_paused.load()) {
    if (queue != nullptr) (void)queue->drain(audio_mix::AudioDrainPath::paused);
    return;
  }
  if (!first_frame_instant_ || !last_frame_instant_) {
    if (queue != nullptr) (void)queue->drain(audio_mix::AudioDrainPath::pre_roll);
    return;
  }
  const Instant now = std::chrono::steady_clock::now();
  // A repeat leaves last_frame_instant_ alone, so a still screen is written on each further tick.
  // With the last frame at 0 ms and ticks at 250, 500 and 750 ms, the first returns here and the
  // other two write.
  if (now - *last_frame_instant_ < kRepeatThreshold_ns || !writer_) return;
  const std::int64_t t = ticks_since_first(now);
  if (queue != nullptr) queue->begin_writer_call(audio_mix::WriterCallKind::repeat_video);
  auto result = write_repeated_frame(*writer_, t);
  if (queue != nullptr) queue->end_writer_call(audio_mix::WriterCallKind::repeat_video);
  // Not counted among the consecutive failures, so a failing pump doesn't end the recording; the
  // audio below is still written.
  if (!result && !write_failure_reported_) {
    write_failure_reported_ = true;
    telemetry::capture_failure("windows_repeat_frame",
                               "repeating the last frame on a static screen failed: " + result.error(),
                               telemetry::Level::error);
  }
  if (queue == nullptr) return;
  auto bytes = queue->drain(audio_mix::AudioDrainPath::pump);
  queue->begin_writer_call(audio_mix::WriterCallKind::audio);
  write_audio_chunk(*writer_, t, bytes);
  queue->end_writer_call(audio_mix::WriterCallKind::audio);
}

// The cast is unchecked: the locked handler must really be a CaptureHandler, and the lock should
// be held while the reference is used, as the pump does.
CaptureHandler& capture_handler(platform::capture::LockedHandler& locked) {
  return static_cast<CaptureHandler&>(locked.get());
}

void recording_pump_thread(std::shared_ptr<std::atomic<bool>> stop,
                           std::shared_ptr<platform::capture::LockedHandler> handler,
                           std::shared_ptr<audio_mix::RecordingAudioQueue> queue, std::stop_token wake) {
  // The mutex protects no data; the condition variable just needs a lock to wait with.
  std::mutex sleep_mutex;
  std::condition_variable_any sleeper;
  while (!stop->load()) {
    {
      // A sleep that a stop request cuts short: the stop does not wait out
      // the rest of the period, and the finish writes the last repeat.
      std::unique_lock lock(sleep_mutex);
      (void)sleeper.wait_for(lock, wake, kPumpPeriod_ms, [] { return false; });
      // The wait's predicate is constantly false, so only the timeout or a stop request ends the
      // sleep. A stop leaves before the handler is touched.
      if (wake.stop_requested()) break;
    }
    const auto woke_at = audio_mix::AudioClock::now();
    // A timed attempt, so that a lock held for long can't keep the loop from looking at `stop`
    // again. A missed tick loses no audio, which stays queued for a later drain.
    auto guard = handler->try_lock_for(kPumpLockWait_ms);
    if (queue) queue->note_pump_lock_wait(woke_at, guard.has_value());
    if (guard) capture_handler(*handler).pump_tick();
  }
}

}  // namespace zuvor::video
