/*
 * Records audio alone into a WAV file in the recordings folder, with one session at a time held in
 * a slot behind a mutex. Starting locks the slot, launches the recorder thread and waits until it
 * has opened the devices and written a provisional header, or has failed. The thread then drains
 * the source buffers, mixes what the clock says is due and writes it, until a stop request makes
 * it finish the file. Stopping takes the session out of the slot, joins the thread outside the
 * lock and measures the result. Pausing flips an atomic flag that the loop reads on each pass.
 */
#include "audio_only/recorder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "audio_only/recovery.h"
#include "audio_only/sources.h"
#include "audio_only/wav.h"
#include "support/dirs.h"
#include "support/file_io.h"
#include "support/identity.h"
#include "support/owned_thread.h"
#include "support/poison.h"
#include "telemetry/telemetry.h"
#include "video/pending_breadcrumbs.h"

namespace zuvor::audio_only {
namespace {

using telemetry::Level;
using ThreadResult = Result<AudioOnlyThreadResult>;

// Loopback is opened first and mixed first, then the microphone.
constexpr std::size_t kMaxSources = 2;

struct AudioOnlySession {
  std::filesystem::path path;
  std::chrono::system_clock::time_point started_at;
  OwnedThread<ThreadResult> thread;
};

// Holds a value while a recording can be paused or stopped. Start keeps the lock through its whole
// setup, so a second start waits and, if the first succeeded, finds the slot taken. lock() can
// fail, so callers check its result before use.
PoisonMutex<std::optional<AudioOnlySession>> session_slot;
std::atomic<bool> audio_only_paused{false};
std::atomic<bool> audio_only_drop_reported{false};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left instead of adding first, because the sum itself would wrap. In
  // a type with a maximum of 255, adding 10 to 250 finds room for 5 and gives 255.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct RecorderInputs {
  // The start call waits on this. If the recorder throws before fulfilling it, destroying the
  // promise wakes the waiter with std::future_error instead of leaving it blocked.
  std::promise<Status> ready;
  std::filesystem::path path;
  std::optional<std::string> mic_device_id;
  bool microphone = false;
  bool computer = false;
};

// Everything the thread opened; the file goes before the streams, and the
// streams before their buffers.
struct OpenSources {
  std::vector<std::shared_ptr<audio_mix::AudioSourceBuffer>> buffers;
  std::vector<std::unique_ptr<audio::Stream>> streams;
  ~OpenSources() { streams.clear(); }
};

void report_drop_once() {
  if (!audio_only_drop_reported.exchange(true)) {
    telemetry::capture_failure("windows_audio_only_dropped",
                               "audio discarded under backpressure (mixer source buffer full); this recording's "
                               "audio may be incomplete",
                               Level::warning);
  }
}

Status write_samples(BufferedWavWriter& writer, const std::vector<std::int16_t>& samples) {
  auto bytes = audio_mix::samples_to_le_bytes(samples);
  return writer.write(bytes);
}

// Keeps the file a failed write left, with a header that matches it.
void seal_after_failure(std::optional<BufferedWavWriter>& writer, const std::filesystem::path& path, std::uint32_t rate,
                        std::uint16_t channels) {
  writer.reset();  // drops the unwritten buffer and closes the file
  // The seal works on the path, so the writer must have let go of the file first. A failed repair
  // is only logged: the caller still returns the error that led here.
  if (auto sealed = seal_wav_after_failure(path, rate, channels); !sealed) {
    std::fprintf(stderr, "[audio_only] could not repair the header of %s: %s\n", path.c_str(), sealed.error().c_str());
  }
}

ThreadResult setup_failed(std::promise<Status>& ready, std::string text) {
  ready.set_value(fail(text));
  return fail(std::move(text));
}

// The recording loop and the finishing of the file, once setup succeeded.
ThreadResult record_until_stopped(const std::stop_token& stop, const std::filesystem::path& path, OpenSources& sources,
                                  std::optional<BufferedWavWriter>& writer, std::uint32_t rate,
                                  std::uint16_t channels) {
  audio_mix::PendingSources pending(sources.buffers.size());
  audio_mix::MixClock clock(rate);
  // Counts single samples over all channels: 480 stereo frames add 960.
  std::uint64_t samples_written = 0;

  while (!stop.stop_requested()) {
    const bool paused = audio_only_paused.load();
    if (paused) {
      // Captured audio is taken out and dropped so that the buffers do not fill during a pause.
      // The clock is reset because it follows real time: 10 s of pause at 48000 Hz must not count
      // as 480000 frames owed. Frames already in pending stay there and are mixed after the
      // resume.
      for (auto& buffer : sources.buffers) (void)audio_mix::take_source_chunks(*buffer);
      clock.reset();
      std::this_thread::sleep_for(audio_mix::kMixTick_ms);
      continue;
    }
    if (pending.intake(sources.buffers)) report_drop_once();

    const auto now = audio_mix::MixClock::Clock::now();
    if (!clock.running()) {
      // Without a whole frame there is nothing to time yet; the clock starts with the first one,
      // so the file does not open with silence for the device's start-up.
      if (!pending.has_frame(channels)) {
        std::this_thread::sleep_for(audio_mix::kMixTick_ms);
        continue;
      }
      clock.start(now);
    }
    for (std::uint64_t due = clock.due(now); due > 0;) {
      const std::uint64_t frames = std::min(due, audio_mix::kMaxMixFrames);
      auto written = write_samples(*writer, pending.mix(frames, channels));
      if (!written) {
        telemetry::capture_failure("windows_audio_only_write", "wav write failed: " + written.error(), Level::error);
        seal_after_failure(writer, path, rate, channels);
        return fail("wav write", written.error());
      }
      // Reached only after a successful write, so neither the clock nor the sample count includes
      // frames that did not get to the writer.
      due -= frames;
      clock.note_emitted(frames);
      samples_written = saturating_add(samples_written, frames * channels);
    }
    std::this_thread::sleep_for(audio_mix::kMixTick_ms);
  }

  // Finishing: what is still queued is written without regard to the clock,
  // then the header gets its final sizes.
  if (pending.intake(sources.buffers)) report_drop_once();
  if (const std::size_t tail = pending.tail_frames(channels); tail > 0) {
    auto written = write_samples(*writer, pending.mix(tail, channels));
    if (!written) {
      seal_after_failure(writer, path, rate, channels);
      return fail("wav write tail", written.error());
    }
    samples_written = saturating_add(samples_written, std::uint64_t{tail} * channels);
  }
  BufferedWavWriter finishing = std::move(*writer);
  writer.reset();
  if (auto finished = finish_wav(std::move(finishing), rate, channels, samples_written); !finished) {
    seal_after_failure(writer, path, rate, channels);
    return fail(finished.error());
  }
  return AudioOnlyThreadResult{samples_written, rate, channels};
}

// Sets up in the order devices, formats, streams, file, so a device that cannot be opened leaves
// no WAV behind. Each failure returned before the ready report goes through setup_failed, which
// informs the waiting start call.
ThreadResult audio_only_recorder_thread(std::stop_token stop, RecorderInputs in) {
  audio::Host& host = audio::default_host();

  std::optional<audio::Device> microphone;
  std::optional<audio::Device> output;
  if (in.microphone) {
    std::optional<std::string> requested;
    if (in.mic_device_id && !in.mic_device_id->empty()) requested = in.mic_device_id;
    auto chosen = select_microphone(host, requested);
    if (!chosen) return setup_failed(in.ready, chosen.error());
    microphone = std::move(*chosen);
  }
  if (in.computer) {
    output = host.default_output_device();
    if (!output) return setup_failed(in.ready, "No default computer audio output device is available");
  }
  std::optional<audio::DeviceConfig> mic_config;
  std::optional<audio::DeviceConfig> output_config;
  if (microphone) {
    auto config = host.default_input_config(*microphone);
    if (!config) return setup_failed(in.ready, step_error("default microphone config", config.error()));
    mic_config = *config;
  }
  if (output) {
    auto config = host.default_output_config(*output);
    if (!config) return setup_failed(in.ready, step_error("default computer audio output config", config.error()));
    output_config = *config;
  }
  if (!mic_config && !output_config) return setup_failed(in.ready, "No recording audio source is available");

  // The device's own rate, unchanged; at most two channels.
  const audio::DeviceConfig& format = output_config ? *output_config : *mic_config;
  // The output wins over the microphone, which is then converted to its rate. A 96000 Hz device
  // with 6 channels gives a file with 96000 Hz and 2 channels.
  const std::uint32_t rate = format.sample_rate;
  const std::uint16_t channels = std::min<std::uint16_t>(format.channels, 2);

  OpenSources sources;
  auto open = [&](const audio::Device& device, const audio::DeviceConfig& config,
                  audio::ErrorCallback on_error) -> Status {
    auto buffer = std::make_shared<audio_mix::AudioSourceBuffer>();
    auto stream = build_audio_only_input_stream(host, device, config, rate, channels, buffer, std::move(on_error));
    if (!stream) return fail(stream.error());
    sources.buffers.push_back(std::move(buffer));
    sources.streams.push_back(std::move(*stream));
    return {};
  };
  if (output) {
    if (auto opened = open(*output, *output_config, audio_only_loopback_error_callback); !opened) {
      return setup_failed(in.ready, opened.error());
    }
  }
  if (microphone) {
    if (auto opened = open(*microphone, *mic_config, audio_only_mic_error_callback); !opened) {
      return setup_failed(in.ready, opened.error());
    }
  }
  for (auto& stream : sources.streams) {
    if (auto played = stream->play(); !played) {
      return setup_failed(in.ready, step_error("start audio stream", played.error()));
    }
  }

  auto file = WavFile::create(in.path);
  if (!file) return setup_failed(in.ready, step_error("create wav file", file.error()));
  // Declared after sources, so it is destroyed first and the file closes before the streams. It is
  // optional so that sealing can drop it early.
  std::optional<BufferedWavWriter> writer;
  writer.emplace(std::move(*file));
  if (auto header = write_wav_header(*writer, rate, channels, 0); !header) {
    return setup_failed(in.ready, step_error("write wav header", header.error()));
  }
  // Has to follow the last setup_failed, because a promise can be fulfilled only once. From here
  // on, errors reach the caller through the join.
  in.ready.set_value({});
  const std::filesystem::path& path = in.path;

  // Whatever escapes the recording still leaves valid audio on disk: the file
  // is sealed like after a failed write and kept, and the failure goes on to
  // whoever joins the thread.
  try {
    return record_until_stopped(stop, path, sources, writer, rate, channels);
  } catch (...) {
    seal_after_failure(writer, path, rate, channels);
    throw;
  }
}

// Takes the session's place in saves_in_flight for the length of a stop.
class SaveInFlight {
 public:
  SaveInFlight() { video::saves_in_flight.fetch_add(1); }
  ~SaveInFlight() {
    // Order matters: once the count drops, a new start may set its own live path, and clearing
    // afterwards would wipe that one.
    set_live_audio_only_wav(std::nullopt);
    video::saves_in_flight.fetch_sub(1);
  }
  SaveInFlight(const SaveInFlight&) = delete;
  SaveInFlight& operator=(const SaveInFlight&) = delete;
};

}  // namespace

Json to_json(const StoppedAudioRecording& stopped) {
  Json object = Json::object();
  object["path"] = stopped.path;
  object["size_bytes"] = stopped.size_bytes;
  object["duration_ms"] = stopped.duration_ms;
  object["mime"] = stopped.mime;
  object["truncated_by_device_loss"] = stopped.truncated_by_device_loss;
  return object;
}

// Frames times 1000 divided by the rate, rounded down: 96000 samples in 2 channels are 48000
// frames, which at 48000 Hz make 1000 ms. Zero channels or a zero rate give 0, which also keeps
// the divisions defined.
std::uint64_t audio_duration_ms(const AudioOnlyThreadResult& result) {
  if (result.sample_rate == 0) return 0;
  const std::uint64_t frames = result.channels == 0 ? 0 : result.samples_written / result.channels;
  constexpr std::uint64_t kMsPerSecond = 1000;
  const std::uint64_t scaled = frames > std::numeric_limits<std::uint64_t>::max() / kMsPerSecond
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : frames * kMsPerSecond;
  return scaled / result.sample_rate;
}

Status start_audio_only_recording(const video::RecordingAudioOptions& audio) {
  auto data_dir = resolve_app_data_dir(identity::kIdentifier);
  if (!data_dir) return fail("resolve app data dir", data_dir.error());
  if (!audio.has_audio()) return fail(std::string(kNoAudioSourceError));

  auto slot = session_slot.lock();
  if (!slot) return fail(slot.error());
  if ((**slot).has_value()) return fail(std::string(kAlreadyRecordingError));
  // A stop empties the slot before its file is finished; this count is what still keeps a new
  // recording out during that time.
  if (video::saves_in_flight.load() != 0) return fail(std::string(video::kSaveInFlightError));
  audio_only_drop_reported.store(false);

  std::error_code error;
  std::filesystem::create_directories(*data_dir, error);
  if (error) return fail("create app data dir", error.message());
  const std::filesystem::path recordings = *data_dir / video::kRecordingsFolder;
  std::filesystem::create_directories(recordings, error);
  if (error) return fail("create recordings dir", error.message());

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count cast to unsigned would become a huge timestamp in the file name and the
  // recovery state.
  if (since_epoch.count() < 0) return fail("system clock is set before 1970");
  const auto started_at_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const std::filesystem::path wav_path = recordings / wav_file_name(started_at_ms);

  // A breadcrumb left under the fixed name names an earlier recording that
  // the page has not discarded yet (crashed, failed or stopped): it goes into
  // the pending folder, where recovery still offers it, and the name is free.
  if (auto kept = video::keep_breadcrumb_pending(*data_dir, kAudioStateFile,
                                                 [](std::string_view bytes) -> std::optional<u128> {
                                                   auto state = decode_persisted_audio_state(bytes);
                                                   if (!state) return std::nullopt;
                                                   return state->started_at_ms;
                                                 });
      !kept) {
    return fail("keep earlier audio recording", kept.error());
  }

  RecorderInputs inputs;
  inputs.path = wav_path;
  inputs.mic_device_id = audio.mic_device_id;
  inputs.microphone = audio.microphone;
  inputs.computer = audio.computer;
  // Must be taken before inputs moves into the thread's lambda, as the promise goes with it.
  std::future<Status> ready = inputs.ready.get_future();

  // Set before the thread can create the file; both failure returns below clear it again.
  set_live_audio_only_wav(video::path_text(wav_path));
  OwnedThread<ThreadResult> thread;
  try {
    thread = OwnedThread<ThreadResult>([in = std::move(inputs)](std::stop_token stop) mutable {
      return audio_only_recorder_thread(std::move(stop), std::move(in));
    });
  } catch (const std::system_error& e) {
    set_live_audio_only_wav(std::nullopt);
    return fail("start audio recorder thread", e.what());
  }

  Status report;
  try {
    report = ready.get();
  } catch (const std::future_error& e) {
    report = fail("audio start failed", "the recorder thread ended without a report");
  }
  if (!report) {
    thread.request_stop();
    (void)thread.join();
    set_live_audio_only_wav(std::nullopt);
    return report;
  }

  // Written once the thread has reported success. A failure here costs only the recovery entry, so
  // it is a warning and the recording goes on.
  if (auto written = write_persisted_audio_state(*data_dir, {video::path_text(wav_path), started_at_ms}); !written) {
    telemetry::capture_failure("windows_audio_only_state_write",
                               "failed to persist audio recovery breadcrumb: " + written.error(), Level::warning);
  }

  audio_only_paused.store(false);
  (**slot) = AudioOnlySession{wav_path, std::chrono::system_clock::now(), std::move(thread)};
  return {};
}

Result<StoppedAudioRecording> stop_audio_only_recording() {
  std::optional<AudioOnlySession> session;
  std::optional<SaveInFlight> counted;
  {
    auto slot = session_slot.lock();
    if (!slot) return fail(slot.error());
    if (!(**slot).has_value()) return fail(std::string(kNotRecordingError));
    // Taking the session and raising the count happen under one lock, so a start that gets the
    // lock next sees either the session or the count. The join comes after the lock is released,
    // so queries do not wait for the file to be finished. counted is declared outside the block to
    // last until the function returns.
    session = std::move(*(**slot));
    (**slot).reset();
    counted.emplace();
  }

  if (!session->thread.joinable()) {
    remove_quietly(session->path);
    return fail("audio recorder thread missing");
  }
  session->thread.request_stop();
  // Two layers of failure: the outer is an exception that escaped the thread, the inner an error
  // it returned.
  auto outcome = session->thread.join();
  // A recorder that failed, by a failed write or by an escaping exception,
  // kept the file it wrote so far, sealed; the breadcrumb offers it again.
  if (!outcome) {
    std::fprintf(stderr, "[audio_only] recorder thread failed: %s\n", outcome.error().message.c_str());
    return fail("audio recorder thread panicked");
  }
  if (!*outcome) return fail(outcome->error());
  const AudioOnlyThreadResult& result = **outcome;
  audio_only_paused.store(false);

  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(session->path, error);
  if (error) return fail("stat wav output", error.message());

  std::uint64_t duration_ms = 0;
  if (result.sample_rate != 0) {
    duration_ms = audio_duration_ms(result);
  } else {
    // Wall-clock time since the start, pauses included. If the system clock was set back, the
    // difference is negative and the duration stays 0.
    const auto elapsed = std::chrono::system_clock::now() - session->started_at;
    if (elapsed.count() > 0) {
      duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
  }
  return StoppedAudioRecording{video::path_text(session->path), size, duration_ms, std::string(kWavMime), false};
}

Status pause_audio_only_recording() {
  auto slot = session_slot.lock();
  if (!slot) return fail(slot.error());
  if (!(**slot).has_value()) return fail(std::string(kNotRecordingError));
  audio_only_paused.store(true);
  return {};
}

Status resume_audio_only_recording() {
  auto slot = session_slot.lock();
  if (!slot) return fail(slot.error());
  if (!(**slot).has_value()) return fail(std::string(kNotRecordingError));
  // The loop then restarts its clock at the next whole frame, so the file continues without a gap
  // for the pause.
  audio_only_paused.store(false);
  return {};
}

bool is_audio_only_recording() {
  auto slot = session_slot.lock();
  // A lock that cannot be taken counts as not recording.
  return slot && (**slot).has_value();
}

bool is_audio_only_paused() { return audio_only_paused.load(); }

}  // namespace zuvor::audio_only
