/*
 * Turns what an interrupted audio-only recording left on disk back into a recording the caller can
 * use, and clears out old WAV files. Recovery walks the breadcrumbs, decodes each into a WAV path,
 * measures that file and rewrites the header's two size fields from its length; the first usable
 * one ends the walk. Reaping gathers the WAV paths from the same breadcrumbs and deletes old files
 * outside that set. A path text behind a mutex tells recovery which file is still being written.
 */
#include "audio_only/recovery.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "audio_only/wav.h"
#include "support/file_io.h"
#include "telemetry/telemetry.h"
#include "video/pending_breadcrumbs.h"

namespace zuvor::audio_only {
namespace {

using telemetry::Level;

// Audio-only files older than this are reaped at start-up.
constexpr auto kArtifactMaxAge_s = std::chrono::seconds(604'800);  // 7 days

// Byte offsets of the two size fields in the WAV header.
constexpr std::uint64_t kRiffSizeOffset = 4;
constexpr std::uint64_t kDataSizeOffset = 40;

// Lowest byte first, the order WAV size fields are stored in: 1036 (0x040C) becomes 0C 04 00 00.
std::array<std::uint8_t, 4> le_u32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Needs a size of at least the header's 44 bytes, or the unsigned subtraction wraps; the caller
// has ruled out smaller files. The sums are 64-bit, so data + 36 cannot wrap before it meets the
// cap. A file of 1044 bytes gets a RIFF size of 1036 at offset 4 and a data size of 1000 at offset
// 40.
Status patch_sizes(const std::filesystem::path& path, std::uint64_t size) {
  const std::uint64_t data = size - kWavHeader_bytes;
  const std::uint32_t data_size = data > kWavSizeCap ? kWavSizeCap : static_cast<std::uint32_t>(data);
  const std::uint32_t riff_size = data + 36 > kWavSizeCap ? kWavSizeCap : static_cast<std::uint32_t>(data + 36);
  auto file = WavFile::open_existing(path);
  if (!file) return fail(file.error());
  if (auto written = file->write_at(kRiffSizeOffset, le_u32(riff_size)); !written) return written;
  if (auto written = file->write_at(kDataSizeOffset, le_u32(data_size)); !written) return written;
  return file->close();
}

// Both ends of the name must match, so `zuvor-audio-5.wav` qualifies while
// `zuvor-audio-5.wav.tmp`, whose extension is `.tmp`, does not.
bool is_audio_artifact(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with(kWavNamePrefix) && path.extension() == ".wav";
}

std::mutex live_wav_mutex;
std::optional<std::string> live_wav;  // guarded by live_wav_mutex

}  // namespace

void set_live_audio_only_wav(std::optional<std::string> path_text) {
  std::lock_guard lock(live_wav_mutex);
  live_wav = std::move(path_text);
}

// Compares the text exactly, without normalising it: the recorder has to set the same spelling it
// writes into the breadcrumb, or the running file is not recognised.
bool is_live_audio_only_wav(std::string_view path_text) {
  std::lock_guard lock(live_wav_mutex);
  return live_wav.has_value() && *live_wav == path_text;
}

namespace {

// One breadcrumb, under the fixed name or pending: its WAV file is answered
// with a header that matches it, or the breadcrumb goes.
std::optional<video::RecoveredRecording> recover_one_breadcrumb(const std::filesystem::path& breadcrumb) {
  // Taken before the breadcrumb is read, so that a discard further down refers to the file
  // examined here and not to one a new start has since put under the same name.
  const auto identity = video::file_identity(breadcrumb);
  if (!identity) return std::nullopt;
  auto discard = [&] { video::remove_if_unchanged(breadcrumb, *identity); };
  std::error_code error;

  auto text = read_file(breadcrumb);
  if (!text) {
    telemetry::capture_failure("windows_audio_recover_state_read",
                               "audio recovery breadcrumb unreadable, discarding: " + text.error(), Level::warning);
    discard();
    return std::nullopt;
  }
  auto state = decode_persisted_audio_state(*text);
  if (!state) {
    telemetry::capture_failure("windows_audio_recover_state_parse",
                               "audio recovery breadcrumb corrupt, discarding: " + state.error(), Level::warning);
    discard();
    return std::nullopt;
  }

  // The breadcrumb of the recording that is running or saving names a file
  // its recorder is still writing: leave both alone.
  if (is_live_audio_only_wav(state->path)) return std::nullopt;

  const std::filesystem::path wav = state->path;
  if (!std::filesystem::exists(wav, error)) {
    discard();
    return std::nullopt;
  }
  std::uint64_t size = std::filesystem::file_size(wav, error);
  // On failure file_size gives the largest possible value, which would pass the length check
  // below; 0 sends it to the branch for files without samples.
  if (error) size = 0;
  if (size <= kWavHeader_bytes) {
    remove_quietly(wav);
    discard();
    return std::nullopt;
  }

  // A failed patch is reported but does not withhold the recording: the samples are in the file
  // whatever its header says. The breadcrumb stays on both outcomes, so a later call finds the
  // recording again.
  if (auto patched = patch_sizes(wav, size); patched) {
    telemetry::add_breadcrumb("windows_audio_recovered", Level::info,
                              "patched orphaned audio WAV header (size_bytes=" + std::to_string(size) + ")");
  } else {
    telemetry::capture_failure(
        "windows_audio_recover_patch",
        "failed to patch recovered WAV header (size_bytes=" + std::to_string(size) + "): " + patched.error(),
        Level::error);
  }
  return video::RecoveredRecording{
      .path = state->path,
      .size_bytes = size,
      .started_at_ms = state->started_at_ms,
      .with_audio = true,
      .draft_share_id = std::nullopt,
  };
}

}  // namespace

std::optional<video::RecoveredRecording> recover_audio_breadcrumb(const std::filesystem::path& app_data_dir) {
  // The latest breadcrumb first, then those that later starts kept aside.
  for (const auto& breadcrumb : video::breadcrumbs_of_kind(app_data_dir, kAudioStateFile)) {
    // Stops at the first recording found; the breadcrumbs after it are not examined in this call
    // and keep their files.
    if (auto recovered = recover_one_breadcrumb(breadcrumb)) return recovered;
  }
  return std::nullopt;
}

std::uint64_t reap_audio_artifacts(const std::filesystem::path& app_data_dir) {
  using FileClock = std::filesystem::file_time_type::clock;
  const auto now = FileClock::now();
  // Subtracting seven days from a clock reading this close to the smallest representable time
  // would overflow, so nothing counts as old then.
  if (now < std::filesystem::file_time_type::min() + kArtifactMaxAge_s) return 0;
  const auto cutoff = now - kArtifactMaxAge_s;

  // Every breadcrumb protects its file: the latest and the pending ones.
  std::vector<std::filesystem::path> protected_paths;
  for (const auto& breadcrumb : video::breadcrumbs_of_kind(app_data_dir, kAudioStateFile)) {
    if (auto text = read_file(breadcrumb)) {
      // A breadcrumb that cannot be read or decoded names no file and so protects none.
      if (auto state = decode_persisted_audio_state(*text)) protected_paths.emplace_back(state->path);
    }
  }

  std::error_code error;
  std::filesystem::directory_iterator entries(app_data_dir / video::kRecordingsFolder, error);
  // A `recordings` folder that does not exist or cannot be opened means nothing was deleted.
  if (error) return 0;
  std::uint64_t deleted = 0;
  for (auto it = std::filesystem::begin(entries); it != std::filesystem::end(entries); it.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = it->path();
    // Paths are compared as written, not resolved, so protection depends on the breadcrumb
    // spelling the path just as the directory listing does.
    if (std::ranges::find(protected_paths, path) != protected_paths.end()) continue;
    if (!is_audio_artifact(path)) continue;
    // Kept apart from `error`, which ends the loop: one file whose time cannot be read is skipped
    // and the rest are still looked at.
    std::error_code meta_error;
    const auto written = it->last_write_time(meta_error);
    if (meta_error) continue;
    // The age test comes first, so unlink runs only for files past the cutoff; one written exactly
    // at the cutoff stays. Only a successful unlink is counted.
    if (written < cutoff && ::unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

}  // namespace zuvor::audio_only
