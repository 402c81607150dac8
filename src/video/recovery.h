// Recovery of screen recordings that a crash left behind.
//
// While a screen recording runs, `recording-state.json` names its output. A
// crash leaves that breadcrumb and a half-written fragmented MP4. When the
// page asks, the file is made playable where that can be done and answered as
// a RecoveredRecording; a file that cannot be made playable is moved into
// `recordings/unrecoverable` and a one-shot notice tells the page about it.
// When no screen recording comes back, the audio-only breadcrumb is tried.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "video/records.h"

namespace zuvor::video {

inline constexpr std::string_view kUnrecoverableFolder = "unrecoverable";
inline constexpr std::string_view kUnrecoverableNoticeFile = "recording-unrecoverable.json";

// Where an unplayable recording now lies, for the page.
struct UnrecoverableRecordingNotice {
  std::string path;
  u128 started_at_ms = 0;
  std::optional<std::string> draft_share_id;

  bool operator==(const UnrecoverableRecordingNotice&) const = default;
};

// One compact object: "path", "started_at_ms", "draft_share_id" (null when
// absent).
Json to_json(const UnrecoverableRecordingNotice& notice);
std::string encode_unrecoverable_notice(const UnrecoverableRecordingNotice& notice);
// Object (unknown keys skipped, a known key twice is an error) or a
// three-element array in field order. Errors are the JSON reader's texts.
Result<UnrecoverableRecordingNotice> decode_unrecoverable_notice(std::string_view bytes);

// No recording, a recording, or an error text.
using RecoveryOutcome = Result<std::optional<RecoveredRecording>>;

// The steps of one recovery run.
struct RecoverySteps {
  std::function<std::optional<RecoveredRecording>(const std::filesystem::path&)> video;
  std::function<std::optional<RecoveredRecording>(const std::filesystem::path&)> audio;
};

// The screen-recording step with the real repair, then the audio-only one.
RecoverySteps default_recovery_steps();

// One run per application data directory at a time: requests for the same
// directory (by canonical path) that overlap a running one wait for it and
// share its outcome. Nothing is answered, and nothing touched, while a
// recording runs or is still being saved. A failure thrown by a step reaches
// the waiters as "recording recovery task panicked" and is rethrown to the
// caller that ran the steps.
// Errors: "canonical recovery directory: ...", "recovery registry lock
// poisoned", "recovery result lock poisoned", "recording recovery task
// panicked".
RecoveryOutcome recover_recordings_task(const std::filesystem::path& app_data_dir);
RecoveryOutcome recover_recordings_task(const std::filesystem::path& app_data_dir, const RecoverySteps& steps);

// The requests (the runner and its waiters) sharing the run for a directory
// that is in progress; 0 when none is. For tests of the coalescing.
std::size_t recovery_requests_in_progress(const std::filesystem::path& app_data_dir);

// Reads `recording-state.json`, then the breadcrumbs later starts kept
// pending (oldest first), and answers the first recording one of them
// yields: its file repaired, or where it lies when it could be neither
// repaired nor moved aside. A breadcrumb that yields none goes (with its
// file when that is too small, into `unrecoverable` when it is unplayable).
// Never fails; every failure goes to telemetry. The breadcrumb of the
// running recording is left alone.
using OrphanRepair = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;
std::optional<RecoveredRecording> recover_video_breadcrumb(const std::filesystem::path& app_data_dir);
std::optional<RecoveredRecording> recover_video_breadcrumb(const std::filesystem::path& app_data_dir,
                                                           const OrphanRepair& repair);

// Moves the orphan into `recordings/unrecoverable` (replacing a file of the
// same name), prunes entries of that folder last written more than 14 days
// ago and writes the notice. Errors: "create unrecoverable recordings dir:
// ...", "orphan MP4 has no filename", "replace unrecoverable orphan: ...",
// "preserve unrecoverable orphan: ...".
Status preserve_unrecoverable_orphan(const std::filesystem::path& app_data_dir, const std::filesystem::path& orphan,
                                     std::uint64_t size_bytes, u128 started_at_ms,
                                     const std::optional<std::string>& draft_share_id);

// Writes `recording-unrecoverable.json`, replacing an earlier notice. Its
// failures go to telemetry only.
void persist_unrecoverable_notice(const std::filesystem::path& app_data_dir, const std::string& path,
                                  u128 started_at_ms, const std::optional<std::string>& draft_share_id);

// The stored notice, once: a notice file that can be read is deleted,
// whether or not it parses. Absent or unreadable: none, the file stays.
std::optional<UnrecoverableRecordingNotice> take_unrecoverable_notice(const std::filesystem::path& app_data_dir);

}  // namespace zuvor::video
