#include "video/recording_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <system_error>

#include "audio_only/recorder.h"
#include "audio_only/recovery.h"
#include "audio_only/wav.h"
#include "support/file_io.h"
#include "video/active_recording.h"
#include "video/pending_breadcrumbs.h"
#include "video/records.h"

namespace zuvor::video {
namespace {

namespace fs = std::filesystem;

std::string io_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// The file's metadata, following links.
std::expected<struct stat, std::error_code> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return st;
}

// A read's failure: the system's message with its number, or the reader's
// own refusal (not a regular file, grown past the limit) as it stands.
std::string io_error_text(const ReadFailure& failure) {
  if (failure.error == 0) return failure.text;
  return io_error_text(std::error_code(failure.error, std::system_category()));
}

// Whether `file` is `folder` or lies below it, both canonical, compared
// component by component ("recordings-old" is not inside "recordings").
bool within(const fs::path& folder, const fs::path& file) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

Result<fs::path> canonical_recordings_dir(const fs::path& data_dir) {
  std::error_code ec;
  fs::path folder = fs::canonical(data_dir / kRecordingsFolder, ec);
  if (ec) return fail("recordings dir unavailable", io_error_text(ec));
  return folder;
}

}  // namespace

Json to_json(const FileMetadata& metadata) {
  Json object = Json::object();
  object["size_bytes"] = metadata.size_bytes;
  return object;
}

Json to_json(const CompressResult& result) {
  Json object = Json::object();
  object["path"] = result.path;
  object["size_bytes"] = result.size_bytes;
  object["compressed"] = result.compressed;
  return object;
}

Json to_json(const AudioRepairResult& result) {
  const auto level = [](const std::optional<float>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); };
  Json object = Json::object();
  object["path"] = result.path;
  object["size_bytes"] = result.size_bytes;
  object["repaired"] = result.repaired;
  object["peak_dbfs"] = level(result.peak_dbfs);
  object["gain_db"] = level(result.gain_db);
  return object;
}

Result<fs::path> check_in_recordings_dir(const fs::path& path) {
  auto data_dir = ensure_app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  auto folder = canonical_recordings_dir(*data_dir);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  fs::path file = fs::canonical(path, ec);
  if (ec) return fail("audio file unavailable", io_error_text(ec));
  if (!within(*folder, file)) return fail(std::string(kOutsideRecordingsError));
  return file;
}

namespace {

// Deletes the breadcrumbs of one kind (the latest and the pending ones) that
// name `file`, except one whose recording is live. Other breadcrumbs belong
// to other recordings, which recovery has yet to offer.
void remove_breadcrumbs_naming(const fs::path& data_dir, std::string_view breadcrumb_name, const fs::path& file,
                               const std::function<std::optional<std::string>(std::string_view)>& named_path,
                               const std::function<bool(const std::string&)>& live) {
  for (const auto& breadcrumb : breadcrumbs_of_kind(data_dir, breadcrumb_name)) {
    const auto identity = file_identity(breadcrumb);
    if (!identity) continue;
    auto bytes = read_file(breadcrumb);
    if (!bytes) continue;
    auto path = named_path(*bytes);
    if (!path || live(*path) || !same_file_path(fs::path(*path), file)) continue;
    remove_if_unchanged(breadcrumb, *identity);
  }
}

}  // namespace

void discard_video_recording_file(const fs::path& data_dir, const fs::path& path) {
  remove_quietly(path);
  // A screen recording names its output as running from before it writes
  // its breadcrumb until the breadcrumb is gone again.
  remove_breadcrumbs_naming(
      data_dir, kRecordingStateFile, path,
      [](std::string_view bytes) -> std::optional<std::string> {
        auto state = decode_persisted_state(bytes);
        if (!state) return std::nullopt;
        return std::move(state->path);
      },
      [](const std::string& named) { return is_active_recording_output(fs::path(named)); });
}

void discard_audio_recording_file(const fs::path& data_dir, const fs::path& path) {
  remove_quietly(path);
  // The recorder names its WAV as live from before it writes its breadcrumb
  // until its stop is done with the file.
  remove_breadcrumbs_naming(
      data_dir, audio_only::kAudioStateFile, path,
      [](std::string_view bytes) -> std::optional<std::string> {
        auto state = audio_only::decode_persisted_audio_state(bytes);
        if (!state) return std::nullopt;
        return std::move(state->path);
      },
      [](const std::string& named) { return audio_only::is_live_audio_only_wav(named); });
}

Result<FileMetadata> file_metadata(std::string_view path) {
  const std::string text(path);
  auto st = stat_of(text);
  if (!st) return fail("stat " + text, io_error_text(st.error()));
  if (!S_ISREG(st->st_mode)) return fail(text + " is not a file");
  return FileMetadata{static_cast<std::uint64_t>(st->st_size)};
}

Result<OpenedFile> fs_read_bytes(std::string_view path) {
  const std::string text(path);
  auto st = stat_of(text);
  if (!st) return fail("stat " + text, io_error_text(st.error()));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > kReadLimit_bytes)
    return fail("file too large (" + std::to_string(size) + " bytes) \u2014 limit is " +
                std::to_string(kReadLimit_bytes) + " bytes");
  auto file = open_file_for_reading(text, kReadLimit_bytes);
  if (!file) return fail("read " + text, io_error_text(file.error()));
  return std::move(*file);
}

Status delete_audio_only_file(std::string_view file_path) {
  auto file = check_in_recordings_dir(fs::path(std::string(file_path)));
  if (!file) return fail(file.error());
  if (!stat_of(*file)) return {};
  std::error_code ec;
  if (!fs::remove(*file, ec) && ec) return fail("delete audio file", io_error_text(ec));
  return {};
}

Result<OpenedFile> read_audio_only_file_bytes(std::string_view file_path) {
  auto file = check_in_recordings_dir(fs::path(std::string(file_path)));
  if (!file) return fail(file.error());
  auto st = stat_of(*file);
  if (!st) return fail("stat audio file", io_error_text(st.error()));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > kAudioOnlyReadLimit_bytes)
    return fail("Audio recording is too large to open (" + std::to_string(size) + " bytes). The desktop limit is " +
                std::to_string(kAudioOnlyReadLimit_bytes) + " bytes.");
  auto opened = open_file_for_reading(*file, kAudioOnlyReadLimit_bytes);
  if (!opened) return fail("read audio file", io_error_text(opened.error()));
  return std::move(*opened);
}

Status discard_recording_file(std::string_view file_path) {
  auto data_dir = ensure_app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  // Deletes act only inside the recordings folder. The file may already be
  // gone, so the path is resolved as far as it exists.
  auto folder = canonical_recordings_dir(*data_dir);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(fs::path(std::string(file_path)), ec);
  if (ec) return fail("recording file unavailable", io_error_text(ec));
  if (!within(*folder, file)) return fail(std::string(kDiscardOutsideRecordingsError));
  discard_video_recording_file(*data_dir, file);
  discard_audio_recording_file(*data_dir, file);
  return {};
}

Result<CompressResult> compress_recording_if_large(std::string_view file_path, shell::EventSink& events) {
  const std::string text(file_path);
  auto st = stat_of(text);
  if (!st) return fail("stat", io_error_text(st.error()));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size >= kCompressionThreshold_bytes) {
    // The answer does not depend on the event reaching a page.
    try {
      events.emit(kCompressProgressEvent, Json(size));
    } catch (...) {
    }
  }
  return CompressResult{text, size, false};
}

Result<AudioRepairResult> repair_recording_audio_if_quiet(std::string_view file_path) {
  const std::string text(file_path);
  auto st = stat_of(text);
  if (!st) return fail("stat", io_error_text(st.error()));
  return AudioRepairResult{text, static_cast<std::uint64_t>(st->st_size), false, std::nullopt, std::nullopt};
}

}  // namespace zuvor::video
