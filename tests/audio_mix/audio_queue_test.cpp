/*
 * Checks the bounded queue that carries audio as byte chunks: what it drops when full, what a
 * drain takes out and what its statistics record. A test pushes bytes, reads a copy of the queue's
 * state, and compares byte counts, telemetry reports or the key order of the JSON statistics. The
 * drop report is held back by queue_drop_reported, a flag outside the queue, so it outlives a
 * queue object and has to be cleared before each test. Long waits are made by passing past time
 * points, so nothing here sleeps.
 */
#include "audio_mix/audio_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "telemetry/telemetry_recorder.h"

namespace zuvor::audio_mix {
namespace {

using namespace std::chrono_literals;
using testing::TelemetryRecorder;

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value = 1) {
  return std::vector<std::uint8_t>(count, value);
}

std::vector<std::string> keys(const telemetry::ExtraData& extra) {
  std::vector<std::string> out;
  for (const auto& [key, value] : extra) out.push_back(key);
  return out;
}

// The order matters: these twelve keys are compared as a sequence, and the optional groups follow
// them from index 12 on.
const std::vector<std::string> kAlwaysPresent = {
    "queued_ms",    "queue_limit_ms",     "dropped_ms",          "audio_running_ms",
    "frames",       "max_video_write_ms", "max_repeat_write_ms", "max_audio_write_ms",
    "audio_writes", "slow_calls",         "pump_lock_busy",      "max_pump_lock_wait_ms"};

class AudioQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { queue_drop_reported = false; }
  TelemetryRecorder telemetry;
  RecordingAudioQueue queue;

  // Returns a copy taken while the temporary lock guard is alive, so the checks hold no lock and
  // later pushes don't change what they read.
  AudioQueueState state() { return **queue.state().lock(); }
};

TEST_F(AudioQueueTest, EmptyChunkChangesNothing) {
  queue.push({});
  EXPECT_EQ(state().chunks.size(), 0u);
  EXPECT_EQ(state().dropped_bytes, 0u);
  EXPECT_EQ(telemetry.failure_count(kAudioDroppedTag), 0u);
}

// Dropping works on whole chunks. The 4 bytes that follow push out limit + 10 bytes, not just the
// 14 that are over the limit.
TEST_F(AudioQueueTest, OversizeChunkIntoEmptyQueueStaysWhole) {
  queue.push(bytes(kAudioQueueLimit_bytes + 10));
  EXPECT_EQ(state().queued_bytes, kAudioQueueLimit_bytes + 10);
  EXPECT_EQ(state().dropped_bytes, 0u);
  EXPECT_EQ(telemetry.failure_count(kAudioDroppedTag), 0u);
  // The next chunk pushes the oversize one out whole.
  queue.push(bytes(4));
  EXPECT_EQ(state().queued_bytes, 4u);
  EXPECT_EQ(state().dropped_bytes, kAudioQueueLimit_bytes + 10);
}

TEST_F(AudioQueueTest, TheChunkThatOverflowsDropsTheOldestAndReportsOnce) {
  // 468 chunks of 4,096 bytes are 1,916,928 bytes, which still fits the 1,920,000 bytes that 10
  // seconds take at 192,000 bytes a second. One more chunk makes 1,921,024. The fill value is the
  // chunk's index, which later shows which chunk is at the front.
  for (int i = 0; i < 468; ++i) queue.push(bytes(4096, static_cast<std::uint8_t>(i)));
  EXPECT_EQ(state().queued_bytes, 468u * 4096);
  EXPECT_EQ(state().dropped_bytes, 0u);
  EXPECT_EQ(telemetry.failure_count(kAudioDroppedTag), 0u);

  queue.push(bytes(4096, 0xEE));  // the 469th
  EXPECT_EQ(state().dropped_bytes, 4096u);
  EXPECT_EQ(state().queued_bytes, 468u * 4096);
  EXPECT_EQ(state().chunks.front().front(), 1);  // chunk 0 went
  ASSERT_TRUE(telemetry.reported_once(kAudioDroppedTag));
  const auto report = telemetry.failures(kAudioDroppedTag).front();
  EXPECT_EQ(report.message, kQueueDropMessage);
  EXPECT_EQ(report.level, telemetry::Level::warning);
  EXPECT_EQ(report.extra["queue_limit_ms"], 10000);
  EXPECT_EQ(report.extra["dropped_ms"], 21);  // 4096 bytes at 192,000 a second

  // The queue stays full, so each of these pushes drops one more old chunk: 1 + 20 = 21. The flag
  // is already set, so the report count stays at 1.
  for (int i = 0; i < 20; ++i) queue.push(bytes(4096));
  EXPECT_EQ(state().dropped_bytes, 21u * 4096);
  EXPECT_EQ(telemetry.failure_count(kAudioDroppedTag), 1u);

  // The next recording clears the flag and reports its own first drop.
  queue_drop_reported = false;
  RecordingAudioQueue next;
  for (int i = 0; i < 469; ++i) next.push(bytes(4096));
  EXPECT_EQ(telemetry.failure_count(kAudioDroppedTag), 2u);
}

TEST_F(AudioQueueTest, DrainConcatenatesAndRecordsEvenWhenEmpty) {
  queue.push({1, 2});
  queue.push({3});
  EXPECT_EQ(queue.drain(AudioDrainPath::frame), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(state().queued_bytes, 0u);

  // An empty drain still overwrites the drain record. The 0 bytes and the pre_roll path replace
  // the 3 bytes and the frame path of the drain before.
  EXPECT_TRUE(queue.drain(AudioDrainPath::pre_roll).empty());
  const auto after = state();
  ASSERT_TRUE(after.last_drain_at.has_value());
  EXPECT_EQ(after.last_drain_path, AudioDrainPath::pre_roll);
  EXPECT_EQ(after.last_drain_bytes, 0u);
}

TEST_F(AudioQueueTest, SnapshotKeysFollowWhatHappened) {
  const auto now = [] { return AudioClock::now(); };
  EXPECT_EQ(keys(audio_queue_stats_json(*queue.stats(now()))), kAlwaysPresent);

  queue.drain(AudioDrainPath::pump);
  auto with_drain = kAlwaysPresent;
  with_drain.insert(with_drain.end(), {"last_drain_path", "since_last_drain_ms", "last_drain_ms"});
  const auto drained = audio_queue_stats_json(*queue.stats(now()));
  EXPECT_EQ(keys(drained), with_drain);
  // Twelve fixed keys fill indexes 0 to 11, so the drain group takes 12 to 14 and the in-flight
  // group starts at 15.
  EXPECT_EQ(drained[12].second, "pump");

  queue.begin_writer_call(WriterCallKind::repeat_video);
  auto in_flight = with_drain;
  in_flight.insert(in_flight.end(), {"in_flight_call", "in_flight_ms"});
  const auto during = audio_queue_stats_json(*queue.stats(now()));
  EXPECT_EQ(keys(during), in_flight);
  EXPECT_EQ(during[15].second, "repeat_video");

  // The expected list is rebuilt from with_drain because the frame keys go between the drain group
  // and the in-flight group, not at the end.
  queue.note_capture_frame(now());
  auto all = with_drain;
  all.insert(all.end(), {"since_first_frame_ms", "since_last_frame_ms", "in_flight_call", "in_flight_ms"});
  EXPECT_EQ(keys(audio_queue_stats_json(*queue.stats(now()))), all);
}

TEST_F(AudioQueueTest, SnapshotDividesByTheRateAndSaturates) {
  AudioQueueState state;
  state.created_at = AudioClock::now();
  state.bytes_per_second = 0;  // counts as 1
  // Turning bytes into milliseconds multiplies by 1000, which would overflow here, so the result
  // has to stay at the maximum. The 3 dropped bytes at a rate of 1 give 3 * 1000 / 1 = 3000 ms.
  state.queued_bytes = std::numeric_limits<std::uint64_t>::max();
  state.dropped_bytes = 3;
  const auto stats = queue_stats_snapshot(state, state.created_at + 1500ms);
  EXPECT_EQ(stats.queued_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(stats.dropped_ms, 3000u);
  EXPECT_EQ(stats.audio_running_ms, 1500u);

  // The setter handles 0 differently from the snapshot: it falls back to the default rate. The
  // local variable hides the fixture's state(), hence this->.
  queue.set_bytes_per_second(0);
  EXPECT_EQ(this->state().bytes_per_second, kDefaultAudio_bytes_per_s);
  queue.set_bytes_per_second(88200);
  EXPECT_EQ(this->state().bytes_per_second, 88200u);
}

TEST_F(AudioQueueTest, WriterCallsCountOnlyWhenTheKindMatches) {
  queue.begin_writer_call(WriterCallKind::video);
  // An end of another kind neither counts a write nor clears the call in flight, so the video call
  // can still be ended properly afterwards.
  queue.end_writer_call(WriterCallKind::audio);
  auto s = state();
  EXPECT_TRUE(s.in_flight_since.has_value());
  EXPECT_EQ(s.in_flight_call, WriterCallKind::video);
  EXPECT_EQ(s.video_writes + s.audio_writes + s.repeat_writes, 0u);

  queue.end_writer_call(WriterCallKind::video);
  s = state();
  EXPECT_FALSE(s.in_flight_since.has_value());
  EXPECT_EQ(s.video_writes, 1u);
  EXPECT_EQ(s.slow_calls, 0u);

  // A call that began 300 ms ago is slow.
  queue.begin_writer_call(WriterCallKind::audio);
  (*queue.state().lock())->in_flight_since = AudioClock::now() - 300ms;
  // The duration is measured from the backdated start, so it is at least 300 ms without any
  // waiting.
  queue.end_writer_call(WriterCallKind::audio);
  s = state();
  EXPECT_EQ(s.audio_writes, 1u);
  EXPECT_EQ(s.slow_calls, 1u);
  EXPECT_GE(s.max_audio_write, 300ms);
}

TEST_F(AudioQueueTest, PumpLockWaitsCountBusyWakeUps) {
  queue.note_pump_lock_wait(AudioClock::now() - 260ms, false);
  // This second wait is close to zero, so it shows that the maximum keeps the longest wait and not
  // the latest one.
  queue.note_pump_lock_wait(AudioClock::now(), true);
  const auto s = state();
  EXPECT_EQ(s.pump_lock_busy, 1u);
  EXPECT_GE(s.max_pump_lock_wait, 260ms);
}

TEST_F(AudioQueueTest, PoisonedQueueIgnoresEverything) {
  queue.push({1, 2, 3});
  // An exception thrown while the lock is held poisons the state. The return type is spelled out
  // because a lambda that only throws would otherwise return void.
  EXPECT_THROW((void)queue.state().with_lock([](AudioQueueState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  queue.push({4});
  EXPECT_TRUE(queue.drain(AudioDrainPath::stop).empty());
  EXPECT_FALSE(queue.stats(AudioClock::now()).has_value());
  // 500 chunks are 2,048,000 bytes, enough to overflow a working queue, so the missing report
  // shows that the pushes were ignored.
  for (int i = 0; i < 500; ++i) queue.push(bytes(4096));
  EXPECT_EQ(telemetry.failure_count(kAudioDroppedTag), 0u);
}

}  // namespace
}  // namespace zuvor::audio_mix
