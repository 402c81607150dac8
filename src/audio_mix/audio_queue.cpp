/*
 * Carries mixed PCM chunks from the producing thread to the draining one and keeps the timing
 * figures that explain a drop. A push may evict old chunks, a drain takes everything, and the
 * note, begin and end calls update counters, with one lock guarding the whole state. The first
 * drop takes a snapshot under that lock and sends it as telemetry after release. Once the lock is
 * poisoned, these operations do nothing or return an empty result. Each begin_writer_call needs an
 * end_writer_call of the same kind for its time to be recorded.
 */
#include "audio_mix/audio_queue.h"

#include <limits>

namespace zuvor::audio_mix {

namespace {

std::uint64_t whole_ms(AudioClock::duration duration) {
  // Negative durations must stop here, since the unsigned cast would make them huge. Fractions are
  // cut off: 1.9 ms counts as 1.
  if (duration.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// An event stamped later than `now` counts as 0 ms ago.
std::uint64_t since_ms(AudioClock::time_point from, AudioClock::time_point now) {
  return now > from ? whole_ms(now - from) : 0;
}

// bytes x 1000 / bps, the product saturating.
std::uint64_t bytes_to_ms(std::uint64_t bytes, std::uint64_t bps) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // 960,000 bytes at 192,000 bytes a second give 5,000 ms. The caller must pass a nonzero bps.
  const std::uint64_t product = bytes > kMax / 1000 ? kMax : bytes * 1000;
  return product / bps;
}

}  // namespace

std::string_view drain_path_name(AudioDrainPath path) {
  switch (path) {
    case AudioDrainPath::frame:
      return "frame";
    case AudioDrainPath::pump:
      return "pump";
    case AudioDrainPath::paused:
      return "paused";
    case AudioDrainPath::pre_roll:
      return "pre_roll";
    case AudioDrainPath::stop:
      return "stop";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about an unhandled new one.
  return "frame";
}

std::string_view writer_call_name(WriterCallKind kind) {
  switch (kind) {
    case WriterCallKind::video:
      return "video";
    case WriterCallKind::repeat_video:
      return "repeat_video";
    case WriterCallKind::audio:
      return "audio";
  }
  return "video";
}

bool queue_push_chunk(AudioQueueState& state, std::vector<std::uint8_t> chunk) {
  if (chunk.empty()) return false;
  bool dropped = false;
  // Exactly reaching the limit still fits: with 3,840-byte chunks, 500 are held and the 501st
  // evicts one. A chunk larger than the limit empties the queue and is appended anyway, so the
  // newest audio is never the part refused.
  while (state.queued_bytes + chunk.size() > state.limit_bytes && !state.chunks.empty()) {
    // The size is read before pop_front destroys the chunk; queued_bytes must stay equal to the
    // sum of the chunk sizes.
    const std::uint64_t length = state.chunks.front().size();
    state.chunks.pop_front();
    state.queued_bytes -= length;
    state.dropped_bytes += length;
    dropped = true;
  }
  // Counted before the move, which leaves `chunk` without its bytes.
  state.queued_bytes += chunk.size();
  state.chunks.push_back(std::move(chunk));
  return dropped;
}

AudioQueueStats queue_stats_snapshot(const AudioQueueState& state, AudioClock::time_point now) {
  // Keeps bytes_to_ms from dividing by zero.
  const std::uint64_t bps = std::max<std::uint64_t>(state.bytes_per_second, 1);
  AudioQueueStats stats;
  stats.queued_ms = bytes_to_ms(state.queued_bytes, bps);
  stats.queue_limit_ms = bytes_to_ms(state.limit_bytes, bps);
  stats.dropped_ms = bytes_to_ms(state.dropped_bytes, bps);
  stats.audio_running_ms = since_ms(state.created_at, now);
  stats.frames = state.frames;
  stats.max_video_write_ms = whole_ms(state.max_video_write);
  stats.max_repeat_write_ms = whole_ms(state.max_repeat_write);
  stats.max_audio_write_ms = whole_ms(state.max_audio_write);
  stats.audio_writes = state.audio_writes;
  stats.slow_calls = state.slow_calls;
  stats.pump_lock_busy = state.pump_lock_busy;
  stats.max_pump_lock_wait_ms = whole_ms(state.max_pump_lock_wait);
  // last_drain_path has a default value in the state, so only last_drain_at tells whether a drain
  // ever happened.
  if (state.last_drain_at) {
    stats.last_drain_path = state.last_drain_path;
    stats.since_last_drain_ms = since_ms(*state.last_drain_at, now);
    stats.last_drain_ms = bytes_to_ms(state.last_drain_bytes, bps);
  }
  if (state.first_frame_at) stats.since_first_frame_ms = since_ms(*state.first_frame_at, now);
  if (state.last_frame_at) stats.since_last_frame_ms = since_ms(*state.last_frame_at, now);
  // in_flight_call keeps its old kind after a call ends; in_flight_since alone marks one as
  // running.
  if (state.in_flight_since) {
    stats.in_flight_call = state.in_flight_call;
    stats.in_flight_ms = since_ms(*state.in_flight_since, now);
  }
  return stats;
}

telemetry::ExtraData audio_queue_stats_json(const AudioQueueStats& stats) {
  telemetry::ExtraData extra = {
      {"queued_ms", stats.queued_ms},
      {"queue_limit_ms", stats.queue_limit_ms},
      {"dropped_ms", stats.dropped_ms},
      {"audio_running_ms", stats.audio_running_ms},
      {"frames", stats.frames},
      {"max_video_write_ms", stats.max_video_write_ms},
      {"max_repeat_write_ms", stats.max_repeat_write_ms},
      {"max_audio_write_ms", stats.max_audio_write_ms},
      {"audio_writes", stats.audio_writes},
      {"slow_calls", stats.slow_calls},
      {"pump_lock_busy", stats.pump_lock_busy},
      {"max_pump_lock_wait_ms", stats.max_pump_lock_wait_ms},
  };
  // Missing values are left out rather than sent as 0, which would read as "just now".
  if (stats.last_drain_path)
    extra.emplace_back("last_drain_path", std::string(drain_path_name(*stats.last_drain_path)));
  if (stats.since_last_drain_ms) extra.emplace_back("since_last_drain_ms", *stats.since_last_drain_ms);
  if (stats.last_drain_ms) extra.emplace_back("last_drain_ms", *stats.last_drain_ms);
  if (stats.since_first_frame_ms) extra.emplace_back("since_first_frame_ms", *stats.since_first_frame_ms);
  if (stats.since_last_frame_ms) extra.emplace_back("since_last_frame_ms", *stats.since_last_frame_ms);
  if (stats.in_flight_call) extra.emplace_back("in_flight_call", std::string(writer_call_name(*stats.in_flight_call)));
  if (stats.in_flight_ms) extra.emplace_back("in_flight_ms", *stats.in_flight_ms);
  return extra;
}

RecordingAudioQueue::RecordingAudioQueue() {
  AudioQueueState initial;
  // audio_running_ms is counted from this moment.
  initial.created_at = AudioClock::now();
  auto guard = state_.recover();
  *guard = std::move(initial);
}

void RecordingAudioQueue::push(std::vector<std::uint8_t> chunk) {
  std::optional<AudioQueueStats> report;
  {
    auto guard = state_.lock();
    if (!guard) return;
    if (!queue_push_chunk(**guard, std::move(chunk))) return;
    // The exchange lets one caller through even if several drop at once. The flag is shared by all
    // queues in the process, so it must be cleared for the next recording to report.
    if (queue_drop_reported.exchange(true)) return;
    // Taken under the same lock as the push, so the figures already include this drop and the new
    // chunk.
    report = queue_stats_snapshot(**guard, AudioClock::now());
  }
  // Sent after the lock is released, so that reporting does not hold up a drain or the timing
  // calls.
  telemetry::capture_diagnostics_failure(kAudioDroppedTag, audio_queue_stats_json(*report), kQueueDropMessage,
                                         telemetry::Level::warning);
}

std::vector<std::uint8_t> RecordingAudioQueue::drain(AudioDrainPath path) {
  auto guard = state_.lock();
  if (!guard) return {};
  AudioQueueState& state = **guard;
  std::vector<std::uint8_t> bytes;
  // queued_bytes is the exact total, so the copy needs no reallocation.
  bytes.reserve(state.queued_bytes);
  for (const auto& chunk : state.chunks) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  state.chunks.clear();
  state.queued_bytes = 0;
  // Recorded even when nothing was queued, so the report shows when the writer side last came by,
  // not when it last got audio. dropped_bytes is kept, as it covers the queue's whole life.
  state.last_drain_at = AudioClock::now();
  state.last_drain_path = path;
  state.last_drain_bytes = bytes.size();
  return bytes;
}

void RecordingAudioQueue::set_bytes_per_second(std::uint64_t value) {
  if (value == 0) return;
  // Changes only how bytes convert to milliseconds. The byte limit stays, so at 176,400 bytes a
  // second it reports as 10,884 ms instead of 10,000.
  if (auto guard = state_.lock()) (*guard)->bytes_per_second = value;
}

void RecordingAudioQueue::note_capture_frame(AudioClock::time_point now) {
  auto guard = state_.lock();
  if (!guard) return;
  AudioQueueState& state = **guard;
  state.frames += 1;
  if (!state.first_frame_at) state.first_frame_at = now;
  state.last_frame_at = now;
}

// There is one slot for a running call: a second begin before the end replaces the first, whose
// time is then lost.
void RecordingAudioQueue::begin_writer_call(WriterCallKind kind) {
  auto guard = state_.lock();
  if (!guard) return;
  (*guard)->in_flight_call = kind;
  (*guard)->in_flight_since = AudioClock::now();
}

void RecordingAudioQueue::end_writer_call(WriterCallKind kind) {
  auto guard = state_.lock();
  if (!guard) return;
  AudioQueueState& state = **guard;
  const auto now = AudioClock::now();
  // An end without a begin, or of another kind, is ignored and leaves the running call in place.
  if (!state.in_flight_since || state.in_flight_call != kind) return;
  const auto elapsed = std::max(now - *state.in_flight_since, AudioClock::duration::zero());
  state.in_flight_since.reset();
  switch (kind) {
    case WriterCallKind::video:
      state.video_writes += 1;
      state.max_video_write = std::max(state.max_video_write, elapsed);
      break;
    case WriterCallKind::repeat_video:
      state.repeat_writes += 1;
      state.max_repeat_write = std::max(state.max_repeat_write, elapsed);
      break;
    case WriterCallKind::audio:
      state.audio_writes += 1;
      state.max_audio_write = std::max(state.max_audio_write, elapsed);
      break;
  }
  // The threshold is inclusive, so a call of exactly 250 ms counts as slow.
  if (elapsed >= kSlowWriterCall_ms) state.slow_calls += 1;
}

void RecordingAudioQueue::note_pump_lock_wait(AudioClock::time_point woke_at, bool acquired) {
  auto guard = state_.lock();
  if (!guard) return;
  AudioQueueState& state = **guard;
  // A failed attempt counts as busy, but its wait still enters the maximum below.
  if (!acquired) state.pump_lock_busy += 1;
  const auto now = AudioClock::now();
  const auto waited = now > woke_at ? now - woke_at : AudioClock::duration::zero();
  state.max_pump_lock_wait = std::max(state.max_pump_lock_wait, waited);
}

std::optional<AudioQueueStats> RecordingAudioQueue::stats(AudioClock::time_point now) {
  auto guard = state_.lock();
  if (!guard) return std::nullopt;
  return queue_stats_snapshot(**guard, now);
}

}  // namespace zuvor::audio_mix
