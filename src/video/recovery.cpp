/*
 * Finds recordings whose breadcrumbs outlived them and offers them to the page, one per request.
 * Requests for the same directory share one run: the first becomes the runner, and those that
 * arrive meanwhile wait for its outcome. A run tries the screen recordings first and the
 * audio-only ones after that, and backs off while a recording is running or saving. A screen
 * recording that can be repaired is answered; one that cannot is moved to a folder of its own, and
 * a notice file tells of it until take_unrecoverable_notice collects it.
 */
#include "video/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "audio_only/recovery.h"
#include "support/file_io.h"
#include "support/poison.h"
#include "telemetry/telemetry.h"
#include "video/active_recording.h"
#include "video/orphan_repair.h"
#include "video/pending_breadcrumbs.h"

namespace zuvor::video {
namespace {

using telemetry::Level;

// A recording shorter than this holds no complete fragment worth offering:
// the writer's ftyp and moov alone come close to it.
constexpr std::uint64_t kMinOrphan_bytes = 4096;

// Preserved recordings last written longer ago than this are pruned.
constexpr std::chrono::seconds kUnrecoverableRetention_s{14LL * 24 * 60 * 60};

// Deletes a file (never a directory); failures are the caller's to ignore.
bool unlink_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

// ---- Coalescing registry -----------------------------------------------------

// The run of one directory, shared by its runner and its waiters. Holders of
// its lock only move a finished outcome in or copy it out, which leaves the
// record intact even when a copy fails, so the lock cannot be left poisoned.
struct RunRecord {
  // Guards result, which the runner sets once and the waiters then read.
  std::mutex mutex;
  std::condition_variable stored;
  std::optional<RecoveryOutcome> result;  // empty while pending
};

using Registry = std::map<std::filesystem::path, std::shared_ptr<RunRecord>>;

// The key is the canonical directory, so two spellings of one path share a run. An entry lasts
// from the first request until its outcome has been published.
PoisonMutex<Registry>& registry() {
  static PoisonMutex<Registry> runs;
  return runs;
}

bool recording_busy() { return saves_in_flight.load() != 0 || active_recording_output().has_value(); }

RecoveryOutcome run_steps(const std::filesystem::path& app_data_dir, const RecoverySteps& steps) {
  // A running or saving recording's files are not ours to judge.
  if (recording_busy()) return std::optional<RecoveredRecording>();
  // A screen recording that is found ends the request; the audio step gets its turn in a later
  // one.
  if (auto video = steps.video(app_data_dir)) return video;
  // Asked again because the video step may have spent a while on a repair, and a recording can
  // have started in that time.
  if (recording_busy()) return std::optional<RecoveredRecording>();
  return steps.audio(app_data_dir);
}

// Runs the steps as the registered runner, stores the outcome for the waiters and takes the record
// out of the registry. Publishing comes before erasing: a request that arrives in between finds
// the record with its result and returns at once, while one that arrives after the erase starts a
// new run.
RecoveryOutcome run_and_publish(const std::filesystem::path& app_data_dir, const std::filesystem::path& canonical,
                                const std::shared_ptr<RunRecord>& record, const RecoverySteps& steps) {
  RecoveryOutcome outcome = std::optional<RecoveredRecording>();
  std::exception_ptr thrown;
  try {
    outcome = run_steps(app_data_dir, steps);
  } catch (...) {
    // An exception must not skip the publishing below, or the waiters would block for good. They
    // receive this text, and the runner rethrows the exception itself at the end.
    thrown = std::current_exception();
    outcome = fail("recording recovery task panicked");
  }

  // Copied before the lock is taken, so that just a move happens while it is held.
  RecoveryOutcome published = outcome;
  {
    std::lock_guard lock(record->mutex);
    record->result = std::move(published);
  }
  record->stored.notify_all();

  {
    auto runs = registry().lock();
    if (!runs) return fail("recovery registry lock poisoned");
    (*runs)->erase(canonical);
  }
  if (thrown) std::rethrow_exception(thrown);
  return outcome;
}

RecoveryOutcome wait_for(const std::shared_ptr<RunRecord>& record) {
  std::unique_lock lock(record->mutex);
  // The predicate covers spurious wake-ups and a result that was stored before this wait began.
  record->stored.wait(lock, [&] { return record->result.has_value(); });
  // Copied and not moved out, since other waiters may read the same record.
  return *record->result;
}

// ---- Unrecoverable folder ----------------------------------------------------

std::chrono::system_clock::time_point modified_at(const struct stat& info) {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
}

// Deletes the entries of folder last written before now minus the retention;
// answers how many went.
std::uint64_t prune_unrecoverable(const std::filesystem::path& folder) {
  using std::chrono::system_clock;
  const auto now = system_clock::now();
  const auto epoch = system_clock::time_point();
  // On a clock set less than the retention after the epoch, the cutoff stays at the epoch instead
  // of falling before it. With the clock at day 20 the cutoff is day 6: an entry last written on
  // day 5 goes, one written exactly at the cutoff stays.
  const auto cutoff = now - epoch > kUnrecoverableRetention_s ? now - kUnrecoverableRetention_s : epoch;

  std::uint64_t pruned = 0;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    struct stat info {};
    // lstat judges a symbolic link by its own age, and unlink then removes the link and not its
    // target.
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    // A subfolder cannot be unlinked, so it stays and is not counted.
    if (modified_at(info) < cutoff && unlink_file(it->path())) ++pruned;
  }
  return pruned;
}

// The orphan's own name; "x/" names x.
std::optional<std::filesystem::path> file_name_of(const std::filesystem::path& orphan) {
  std::filesystem::path path = orphan;
  // "a/x/" has an empty filename, and its parent path is "a/x", which yields x. The root has no
  // relative part and falls through to the refusal below.
  if (path.filename().empty() && path.has_relative_path()) path = path.parent_path();
  std::filesystem::path name = path.filename();
  // Joined to the target folder, "." or ".." would name a directory and not an entry in it.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

// ---- Notice --------------------------------------------------------------------

Json to_json(const UnrecoverableRecordingNotice& notice) {
  Json object = Json::object();
  object["path"] = notice.path;
  object["started_at_ms"] = json_u128(notice.started_at_ms);
  object["draft_share_id"] = optional_json(notice.draft_share_id);
  return object;
}

std::string encode_unrecoverable_notice(const UnrecoverableRecordingNotice& notice) {
  return write_json(to_json(notice));
}

Result<UnrecoverableRecordingNotice> decode_unrecoverable_notice(std::string_view bytes) {
  auto parsed = parse_json(bytes, DuplicateKeys::keep);
  if (!parsed) return fail(parsed.error());
  auto fields = JsonFields::open_record(*parsed, {{"path"}, {"started_at_ms"}, {"draft_share_id"}}, 3);
  if (!fields) return fail(fields.error());
  auto path = fields->get_string("path");
  if (!path) return fail(path.error());
  auto started = fields->get_u128("started_at_ms");
  if (!started) return fail(started.error());
  auto share_id = fields->get_optional_string("draft_share_id");
  if (!share_id) return fail(share_id.error());
  return UnrecoverableRecordingNotice{std::move(*path), *started, std::move(*share_id)};
}

void persist_unrecoverable_notice(const std::filesystem::path& app_data_dir, const std::string& path,
                                  u128 started_at_ms, const std::optional<std::string>& draft_share_id) {
  // write_json cannot fail (text that is not UTF-8 is written with U+FFFD),
  // so there is no serialisation failure to report.
  const std::string bytes = encode_unrecoverable_notice({path, started_at_ms, draft_share_id});
  // A failure is reported but not returned: by the time preserve_unrecoverable_orphan calls this,
  // the file has already been moved, and that move stands without the notice.
  if (auto written = write_file_atomically(app_data_dir / kUnrecoverableNoticeFile, bytes); !written) {
    telemetry::capture_failure("unrecoverable_recording_notice_write_failed",
                               "failed to persist unrecoverable-recording notice: " + written.error(), Level::error);
  }
}

std::optional<UnrecoverableRecordingNotice> take_unrecoverable_notice(const std::filesystem::path& app_data_dir) {
  const auto file = app_data_dir / kUnrecoverableNoticeFile;
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto notice = decode_unrecoverable_notice(*text);
  // Deleted whether or not it decoded, so a corrupt notice is not met again on the next call. A
  // file that could not be read has already returned above and stays in place.
  unlink_file(file);
  if (!notice) return std::nullopt;
  return std::move(*notice);
}

// ---- Preservation ----------------------------------------------------------------

Status preserve_unrecoverable_orphan(const std::filesystem::path& app_data_dir, const std::filesystem::path& orphan,
                                     std::uint64_t size_bytes, u128 started_at_ms,
                                     const std::optional<std::string>& draft_share_id) {
  // Moves the orphan into the folder and then reports it. Each failure up to and including the
  // rename returns before telemetry or notice, with the orphan still at its old path, which lets
  // the caller offer it from there. size_bytes serves the telemetry text alone.
  const auto folder = app_data_dir / kRecordingsFolder / kUnrecoverableFolder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("create unrecoverable recordings dir", error.message());

  auto name = file_name_of(orphan);
  if (!name) return fail("orphan MP4 has no filename");
  const auto target = folder / *name;

  struct stat existing {};
  // lstat also sees a dangling link under the target name. When the unlink fails, as it does for a
  // directory, errno still holds its reason for the text below.
  if (::lstat(target.c_str(), &existing) == 0 && !unlink_file(target)) {
    return fail("replace unrecoverable orphan", errno_text(errno));
  }
  std::filesystem::rename(orphan, target, error);
  if (error) return fail("preserve unrecoverable orphan", error.message());

  // The orphan takes part with the last-write time it had (a rename keeps it).
  const std::uint64_t pruned = prune_unrecoverable(folder);
  telemetry::capture_failure("windows_orphan_unrecoverable",
                             "preserved unrecoverable Windows MP4 orphan (no playable fragment; size_bytes=" +
                                 std::to_string(size_bytes) + ", pruned=" + std::to_string(pruned) + ")",
                             Level::warning);
  // The notice carries the new path, since the one in the breadcrumb no longer exists after the
  // rename.
  persist_unrecoverable_notice(app_data_dir, path_text(target), started_at_ms, draft_share_id);
  return {};
}

// ---- Screen-recording breadcrumb -----------------------------------------------

std::optional<RecoveredRecording> recover_video_breadcrumb(const std::filesystem::path& app_data_dir) {
  return recover_video_breadcrumb(app_data_dir,
                                  [](const std::filesystem::path& orphan) { return recover_orphan_mp4(orphan); });
}

namespace {

// One breadcrumb, under the fixed name or pending: its recording is
// answered, or the breadcrumb (and what is left of its file) goes.
std::optional<RecoveredRecording> recover_one_breadcrumb(const std::filesystem::path& app_data_dir,
                                                         const std::filesystem::path& breadcrumb,
                                                         const OrphanRepair& repair) {
  // Taken before the bytes are read, which ties the discard below to the breadcrumb judged here
  // and not to one written later under the same name.
  const auto identity = file_identity(breadcrumb);
  if (!identity) return std::nullopt;
  auto discard = [&] { remove_if_unchanged(breadcrumb, *identity); };

  auto text = read_file(breadcrumb);
  if (!text) {
    telemetry::add_breadcrumb("windows_recover_state_read", Level::warning,
                              "recovery breadcrumb unreadable, discarding: " + text.error());
    discard();
    return std::nullopt;
  }
  auto state = decode_persisted_state(*text);
  if (!state) {
    telemetry::add_breadcrumb("windows_recover_state_parse", Level::warning,
                              "recovery breadcrumb corrupt, discarding: " + state.error());
    discard();
    return std::nullopt;
  }

  const std::filesystem::path orphan(state->path);
  if (is_active_recording_output(orphan)) {
    // The breadcrumb of the recording that is running: it and its file are
    // live, not left behind.
    return std::nullopt;
  }
  std::error_code error;
  if (!std::filesystem::exists(orphan, error)) {
    discard();
    return std::nullopt;
  }
  const std::uint64_t size = std::filesystem::file_size(orphan, error);
  // The error is tested first because a failed file_size returns the largest value, which would
  // pass for a big file. A file of 4095 bytes is deleted here; one of 4096 goes on to the repair.
  if (error || size < kMinOrphan_bytes) {
    unlink_file(orphan);
    discard();
    return std::nullopt;
  }

  // The size is a parameter because the repair reports its own, while a file surfaced unrepaired
  // keeps the size measured above.
  auto answer = [&](std::uint64_t size_bytes) {
    return RecoveredRecording{state->path, size_bytes, state->started_at_ms, state->with_audio, state->share_id};
  };
  auto repaired = repair(orphan);
  if (repaired) {
    telemetry::capture_failure("windows_orphan_recovered",
                               "recovered fragmented Windows orphan (size_bytes=" + std::to_string(*repaired) + ")",
                               Level::info);
    // The breadcrumb is kept on purpose: the recording is offered again on later requests until
    // discard_video_recording_file removes the file and the breadcrumbs naming it.
    return answer(*repaired);
  }

  telemetry::add_breadcrumb("windows_orphan_unplayable", Level::warning, "orphan not recoverable: " + repaired.error());
  auto preserved = preserve_unrecoverable_orphan(app_data_dir, orphan, size, state->started_at_ms, state->share_id);
  if (preserved) {
    // Dropped only after the move has succeeded; until then the breadcrumb is what leads back to
    // the file. The empty answer lets the caller go on to the next breadcrumb.
    discard();
    return std::nullopt;
  }
  telemetry::capture_failure("windows_orphan_preserve_failed",
                             "failed to preserve unrecoverable orphan, surfacing in place: " + preserved.error(),
                             Level::error);
  // The file could not be moved, so it is offered where it lies, unrepaired, and its breadcrumb
  // stays.
  return answer(size);
}

}  // namespace

std::optional<RecoveredRecording> recover_video_breadcrumb(const std::filesystem::path& app_data_dir,
                                                           const OrphanRepair& repair) {
  // The latest breadcrumb first, then those that later starts kept aside:
  // one recording per request, the next once the page has discarded it.
  for (const auto& breadcrumb : breadcrumbs_of_kind(app_data_dir, kRecordingStateFile)) {
    // An empty answer can also mean that this breadcrumb was discarded or belongs to the running
    // recording, so the loop continues with the next one.
    if (auto recovered = recover_one_breadcrumb(app_data_dir, breadcrumb, repair)) return recovered;
  }
  return std::nullopt;
}

// ---- The task ------------------------------------------------------------------

RecoverySteps default_recovery_steps() {
  return RecoverySteps{
      .video = [](const std::filesystem::path& dir) { return recover_video_breadcrumb(dir); },
      .audio = [](const std::filesystem::path& dir) { return audio_only::recover_audio_breadcrumb(dir); },
  };
}

RecoveryOutcome recover_recordings_task(const std::filesystem::path& app_data_dir) {
  return recover_recordings_task(app_data_dir, default_recovery_steps());
}

RecoveryOutcome recover_recordings_task(const std::filesystem::path& app_data_dir, const RecoverySteps& steps) {
  std::error_code error;
  // Fails when the directory does not exist. The canonical form serves as the registry key; the
  // steps receive the path as it was passed in.
  const auto canonical = std::filesystem::canonical(app_data_dir, error);
  if (error) return fail("canonical recovery directory", error.message());

  std::shared_ptr<RunRecord> record;
  bool runner = false;
  {
    // Lookup and insertion happen under one lock, so two simultaneous requests cannot both become
    // the runner. The lock is released before the run or the wait, which leaves other directories
    // free to proceed.
    auto runs = registry().lock();
    if (!runs) return fail("recovery registry lock poisoned");
    auto found = (*runs)->find(canonical);
    if (found != (*runs)->end()) {
      record = found->second;
    } else {
      record = std::make_shared<RunRecord>();
      (*runs)->emplace(canonical, record);
      runner = true;
    }
  }
  if (runner) return run_and_publish(app_data_dir, canonical, record, steps);
  return wait_for(record);
}

// Counts the runner and its waiters through the shared_ptr copies they hold. A runner with two
// waiters makes three copies, and the registry's own makes four, so the answer is 3. The value is
// a snapshot, as requests come and go without this lock once they hold their copy.
std::size_t recovery_requests_in_progress(const std::filesystem::path& app_data_dir) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(app_data_dir, error);
  if (error) return 0;
  auto runs = registry().lock();
  if (!runs) return 0;
  auto found = (*runs)->find(canonical);
  if (found == (*runs)->end()) return 0;
  // Less the registry's own share.
  return static_cast<std::size_t>(found->second.use_count()) - 1;
}

}  // namespace zuvor::video
