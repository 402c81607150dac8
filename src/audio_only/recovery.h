// What an audio-only recording leaves behind after a crash or a stop that
// the page has not yet handed off: the breadcrumb `audio-recording-state.json`
// in the application data directory and the WAV file it names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "video/records.h"

namespace zuvor::audio_only {

// Finds the WAV file the breadcrumb names (`audio-recording-state.json`,
// then the breadcrumbs later starts kept pending, oldest first), writes
// sizes that match the file into its header and answers it (with_audio
// true, no draft share id). A breadcrumb that cannot be read or parsed, or
// whose file is missing or holds no samples, is removed and the next one is
// tried. The WAV of the audio-only recording that is running or still saving
// is never touched: its breadcrumb is passed over. Never fails towards the
// caller.
std::optional<video::RecoveredRecording> recover_audio_breadcrumb(const std::filesystem::path& app_data_dir);

// Deletes audio-only WAV files in `recordings` last written more than seven
// days ago, sparing the files the breadcrumbs name (pending ones included). Answers how many files it
// deleted; every failure only reduces that number.
std::uint64_t reap_audio_artifacts(const std::filesystem::path& app_data_dir);

// The WAV file of the audio-only recording that is running or still being
// saved, as its path text; none when there is none. The recorder sets it
// before its breadcrumb names the file and clears it once the stop is done
// with the file.
void set_live_audio_only_wav(std::optional<std::string> path_text);
bool is_live_audio_only_wav(std::string_view path_text);

}  // namespace zuvor::audio_only
