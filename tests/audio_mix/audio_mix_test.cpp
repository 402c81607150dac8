/*
 * Checks the audio path from device samples to mixed output with fixed inputs and exact expected
 * values. Samples are converted to signed 16 bits, resampled per chunk to the output rate and
 * channels, and queued per source. Pending samples are then summed into one stream, while a clock
 * tells how many frames are due. Both queues are bounded and drop their oldest entries first. Time
 * points are passed to the clock as arguments, so no test sleeps.
 */
#include "audio_mix/audio_mix.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace zuvor::audio_mix {
namespace {

using namespace std::chrono_literals;

// Consecutive values make each output sample reveal which input it came from. Counts past the
// 16-bit range wrap around, so a long ramp repeats its values.
std::vector<std::int16_t> ramp(std::size_t count, std::int16_t start = 0) {
  std::vector<std::int16_t> out(count);
  std::iota(out.begin(), out.end(), start);
  return out;
}

// Floats are limited to -1..1 and scaled by 32767 on both sides, so -32768 never results from
// them. Unsigned samples are shifted down by 32768 and do reach it.
TEST(AudioConversion, FloatAndUnsignedSamples) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (const auto& c : std::vector<Case>{{0.0f, 0},
                                         {1.0f, 32767},
                                         {-1.0f, -32767},
                                         {2.5f, 32767},
                                         {-7.0f, -32767},
                                         {0.5f, 16384},  // 16383.5 rounds away from zero
                                         {-0.5f, -16384},
                                         {1.0f / 32767.0f, 1}}) {
    EXPECT_EQ(sample_from_f32(c.in), c.out) << c.in;
  }
  EXPECT_EQ(sample_from_u16(0), -32768);
  EXPECT_EQ(sample_from_u16(32768), 0);
  EXPECT_EQ(sample_from_u16(65535), 32767);
}

TEST(AudioResample, FrameCountsPerBuffer) {
  struct Case {
    std::size_t in_frames;
    std::uint32_t in_rate;
    std::uint32_t out_rate;
    std::size_t out_frames;
  };
  // The count is in_frames * out_rate / in_rate rounded down, but at least one frame: 100 * 48000
  // / 44100 is 108.8 and gives 108, while a single frame at 48000 to 44100 is 0.92 and still gives
  // 1.
  for (const auto& c : std::vector<Case>{{441, 44100, 48000, 480},
                                         {480, 48000, 44100, 441},
                                         {1, 48000, 44100, 1},
                                         {960, 96000, 48000, 480},
                                         {480, 48000, 48000, 480},
                                         {100, 44100, 48000, 108}}) {
    const auto out = resample_chunk(ramp(c.in_frames * 2), c.in_rate, 2, c.out_rate, 2);
    EXPECT_EQ(out.size(), c.out_frames * 2) << c.in_frames << " frames " << c.in_rate << " -> " << c.out_rate;
  }
  // A second of 10 ms fragments at 44.1 kHz is exactly a second at 48 kHz.
  std::size_t total = 0;
  // Each call stands alone and carries no fraction to the next. The sum is exact only because 441
  // frames map to exactly 480; a chunk of 100 frames would lose 0.8 of a frame each time.
  for (int i = 0; i < 100; ++i) total += resample_chunk(ramp(441), 44100, 1, 48000, 1).size();
  EXPECT_EQ(total, 48000u);
}

TEST(AudioResample, NearestEarlierFrameWithoutInterpolation) {
  // 96 kHz to 48 kHz takes every second frame.
  EXPECT_EQ(resample_chunk(ramp(8), 96000, 1, 48000, 1), (std::vector<std::int16_t>{0, 2, 4, 6}));
  // 44.1 to 48 repeats an input frame now and then: frame i takes i*441/480.
  const auto up = resample_chunk(ramp(441), 44100, 1, 48000, 1);
  ASSERT_EQ(up.size(), 480u);
  // Integer division picks the frame: outputs 0 and 1 both take input 0, output 10 takes input 9,
  // and output 479 takes 440, the last one, so the index stays in range.
  for (std::size_t i = 0; i < up.size(); ++i) EXPECT_EQ(up[i], static_cast<std::int16_t>(i * 441 / 480));
}

TEST(AudioResample, ChannelMapping) {
  // Mono to stereo copies the sample to both channels.
  EXPECT_EQ(resample_chunk(std::vector<std::int16_t>{5, -6}, 48000, 1, 48000, 2),
            (std::vector<std::int16_t>{5, 5, -6, -6}));
  // Six channels to stereo keep channels 0 and 1.
  const std::vector<std::int16_t> six = {10, 20, 30, 40, 50, 60};
  // With two output channels the other four are dropped, not mixed in; with one output channel all
  // six count, 210 / 6 = 35.
  EXPECT_EQ(resample_chunk(six, 48000, 6, 48000, 2), (std::vector<std::int16_t>{10, 20}));
  // To mono: the average, truncated toward zero.
  EXPECT_EQ(resample_chunk(six, 48000, 6, 48000, 1), (std::vector<std::int16_t>{35}));
  // The sum is -5 and -5 / 6 truncates to 0; rounding to nearest would give -1. Below, -7 / 2
  // gives -3, where rounding down would give -4.
  EXPECT_EQ(resample_chunk(std::vector<std::int16_t>{-1, -1, -1, -1, -1, 0}, 48000, 6, 48000, 1),
            (std::vector<std::int16_t>{0}));
  EXPECT_EQ(resample_chunk(std::vector<std::int16_t>{-3, -4}, 48000, 2, 48000, 1), (std::vector<std::int16_t>{-3}));
  // Stereo to four channels repeats the last one.
  EXPECT_EQ(resample_chunk(std::vector<std::int16_t>{1, 2}, 48000, 2, 48000, 4),
            (std::vector<std::int16_t>{1, 2, 2, 2}));
}

TEST(AudioResample, DegenerateInputsProduceNothing) {
  EXPECT_TRUE(resample_chunk({}, 48000, 2, 48000, 2).empty());
  EXPECT_TRUE(resample_chunk(std::vector<std::int16_t>{1}, 48000, 2, 48000, 2).empty());  // less than a frame
  // A zero rate or channel count would be a divisor, so it has to yield an empty result before any
  // arithmetic.
  EXPECT_TRUE(resample_chunk(ramp(4), 0, 2, 48000, 2).empty());
  EXPECT_TRUE(resample_chunk(ramp(4), 48000, 0, 48000, 2).empty());
  EXPECT_TRUE(resample_chunk(ramp(4), 48000, 2, 48000, 0).empty());
  // A trailing partial frame is ignored.
  EXPECT_EQ(resample_chunk(ramp(5), 48000, 2, 48000, 2).size(), 4u);
}

TEST(AudioSourceBufferTest, KeepsTheNewest256Chunks) {
  AudioSourceBuffer buffer;
  for (int i = 0; i < 300; ++i) {
    const std::vector<std::int16_t> one = {static_cast<std::int16_t>(i)};
    resample_into_source_queue(buffer, one, 48000, 1, 48000, 1);
  }
  const auto chunks = take_source_chunks(buffer);
  ASSERT_EQ(chunks.size(), kSourceBufferMaxChunks);
  // Each chunk holds its own number, so the front shows that chunks 0 to 43 were dropped and the
  // order was kept.
  EXPECT_EQ(chunks.front().front(), 300 - 256);
  EXPECT_EQ(chunks.back().front(), 299);
  // Taking empties the buffer, so a second take finds nothing.
  EXPECT_TRUE(take_source_chunks(buffer).empty());

  // A poisoned buffer drops what arrives and yields nothing.
  EXPECT_THROW((void)buffer.chunks.with_lock([](auto&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  resample_into_source_queue(buffer, ramp(2), 48000, 1, 48000, 1);
  EXPECT_TRUE(take_source_chunks(buffer).empty());
}

TEST(AudioMix, SumsActiveSourcesOverRootCountAndClamps) {
  struct Case {
    std::vector<std::vector<std::int16_t>> sources;
    std::vector<std::int16_t> out;
  };
  // The divisor is the square root of the number of sources that still have a sample at that
  // position: 2000 / 1.414 gives 1414. In the last row 11 and 22 become 8 and 16, then 3 and 4
  // pass unchanged because only one source is left.
  for (const auto& c : std::vector<Case>{
           {{{1000}, {1000}}, {1414}},
           {{{32767}, {32767}}, {32767}},              // 46,339.5 clamped
           {{{-32768}, {-32768}}, {-32768}},           // clamped below
           {{{1000}, {}}, {1000}},                     // one active source passes through
           {{{-3}, {-4}}, {-5}},                       // -4.95 rounds to -5
           {{{}, {}}, {0}},                            // nothing pending: silence
           {{{1, 2, 3, 4}, {10, 20}}, {8, 16, 3, 4}},  // the shorter source runs out
       }) {
    std::vector<std::deque<std::int16_t>> pending;
    for (const auto& s : c.sources) pending.emplace_back(s.begin(), s.end());
    // The output has the requested length even when every source is empty; the gap is filled with
    // zeros.
    EXPECT_EQ(mix_remaining_sources(pending, c.out.size(), 1), c.out);
  }
}

TEST(AudioMix, LittleEndianBytes) {
  // The low byte comes first whatever the host's byte order; -2 is 0xFFFE in two's complement.
  EXPECT_EQ(samples_to_le_bytes(std::vector<std::int16_t>{0x0102, -2}),
            (std::vector<std::uint8_t>{0x02, 0x01, 0xFE, 0xFF}));
}

TEST(AudioMix, PendingFifosAreCappedAt480000Samples) {
  PendingSources pending(2);
  // The result tells whether samples were dropped: filling up to the cap exactly is not an
  // overflow, the next two samples are.
  EXPECT_FALSE(pending.append(0, ramp(kPendingMaxSamples)));
  EXPECT_TRUE(pending.append(0, std::vector<std::int16_t>{-1, -2}));
  EXPECT_EQ(pending.fifos()[0].size(), kPendingMaxSamples);
  EXPECT_EQ(pending.fifos()[0].front(), 2);  // the two oldest went
  EXPECT_EQ(pending.fifos()[0].back(), -2);
  // The second source is empty, so the fullest queue decides, not the shortest: 480000 samples are
  // 240000 stereo frames. The same holds for has_frame.
  EXPECT_EQ(pending.tail_frames(2), kPendingMaxSamples / 2);
  EXPECT_TRUE(pending.has_frame(2));
  EXPECT_FALSE(PendingSources(1).has_frame(1));
}

TEST(MixClockTest, RunsAtTheRate150msBehind) {
  const auto t0 = MixClock::Clock::time_point{} + 100s;
  MixClock clock(48000);
  EXPECT_EQ(clock.due(t0), 0u);  // not started
  clock.start(t0);
  EXPECT_EQ(clock.due(t0 + 149ms), 0u);
  // Only time beyond the 150 ms delay counts: 10 ms at 48 frames per millisecond.
  EXPECT_EQ(clock.due(t0 + 160ms), 480u);
  clock.note_emitted(480);
  // What is due is the total since the start less what was noted as emitted: 1000 ms make 48000
  // frames, of which 480 are gone. Without note_emitted the same frames would be due again.
  EXPECT_EQ(clock.due(t0 + 1150ms), 48000u - 480);
  clock.note_emitted(48000 - 480);
  // 44.1 kHz: 10 ms is 441 frames, the remainder truncated.
  MixClock slow(44100);
  slow.start(t0);
  // 10.01 ms at 44.1 kHz are 441.4 frames.
  EXPECT_EQ(slow.due(t0 + 150ms + 10ms + 10us), 441u);
}

TEST(MixClockTest, RestartsWhenMoreThanTwoSecondsAreDue) {
  const auto t0 = MixClock::Clock::time_point{} + 100s;
  MixClock clock(48000);
  clock.start(t0);
  // Exactly 2 s due is still mixed.
  EXPECT_EQ(clock.due(t0 + 2150ms), 96000u);
  // Just past 2 s: the clock restarts and nothing is due for 150 ms.
  EXPECT_EQ(clock.due(t0 + 2151ms), 0u);
  EXPECT_EQ(clock.emitted(), 0u);
  EXPECT_EQ(clock.due(t0 + 2151ms + 149ms), 0u);
  EXPECT_EQ(clock.due(t0 + 2151ms + 160ms), 480u);
  clock.reset();
  EXPECT_FALSE(clock.running());
}

TEST(PickDeviceName, RequestedThenDefaultThenFirst) {
  using Names = std::vector<std::string>;
  using Opt = std::optional<std::string>;
  struct Case {
    Opt requested;
    Opt default_name;
    Names names;
    Opt chosen;
  };
  // A name counts only if it is in the list, so a default device that has gone falls through to
  // the first entry. An empty list gives no name, even when the requested and default names agree.
  for (const auto& c : std::vector<Case>{
           {"b", "a", {"a", "b"}, "b"},
           {"x", "b", {"a", "b"}, "b"},
           {"x", std::nullopt, {"a", "b"}, "a"},
           {std::nullopt, "b", {"a", "b"}, "b"},
           {std::nullopt, "gone", {"a", "b"}, "a"},
           {"B", std::nullopt, {"a", "b"}, "a"},  // case-sensitive
           {"a", "a", {}, std::nullopt},
           {std::nullopt, std::nullopt, {}, std::nullopt},
       }) {
    EXPECT_EQ(pick_device_name(c.requested, c.default_name, c.names), c.chosen)
        << c.requested.value_or("-") << "/" << c.default_name.value_or("-");
  }
}

}  // namespace
}  // namespace zuvor::audio_mix
