// The output file of the recording that is running, process-wide.
//
// A recorder (screen or audio-only) names its output here before it creates
// the file or writes its breadcrumb, and clears it once the file is final and
// the breadcrumb gone (after the remux of a screen recording). The recovery
// of interrupted recordings reads it so that it never truncates, remuxes or
// moves the file of a live recording.
#pragma once

#include <filesystem>
#include <optional>

namespace zuvor::video {

void set_active_recording_output(const std::filesystem::path& path);
void clear_active_recording_output();
std::optional<std::filesystem::path> active_recording_output();

// Whether path names the active output (the same text once normalised, or
// the same file on disk).
bool is_active_recording_output(const std::filesystem::path& path);

}  // namespace zuvor::video
