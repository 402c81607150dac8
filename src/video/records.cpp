/*
 * Turns the records of a screen recording into JSON and back, and finds the data directory they
 * live in. The breadcrumb goes both ways, through encode_persisted_state and
 * decode_persisted_state, so the key names in the two have to agree. The start options are only
 * read here, and the segment, stopped and recovered records are only written. A decoder hands back
 * the first failure it meets and builds its record once the last field has been read, so callers
 * do not see a half-filled one.
 */
#include "video/records.h"

#include <system_error>

#include "support/dirs.h"
#include "support/identity.h"

namespace zuvor::video {
namespace {}  // namespace

Result<std::filesystem::path> ensure_app_data_dir() {
  auto dir = resolve_app_data_dir(identity::kIdentifier);
  if (!dir) return fail("app_data_dir unavailable", dir.error());
  std::error_code error;
  // A directory that already exists is no error here, so repeated calls succeed; the error_code
  // form turns a real failure into the Result below instead of an exception.
  std::filesystem::create_directories(*dir, error);
  if (error) return fail("create app_data_dir", error.message());
  return *dir;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string encode_persisted_state(const PersistedState& state) {
  Json object = Json::object();
  object["path"] = state.path;
  object["started_at_ms"] = json_u128(state.started_at_ms);
  object["with_audio"] = state.with_audio;
  object["share_id"] = optional_json(state.share_id);
  return write_json(object);
}

Result<PersistedState> decode_persisted_state(std::string_view bytes) {
  auto parsed = parse_json(bytes, DuplicateKeys::keep);
  if (!parsed) return fail(parsed.error());
  auto fields = JsonFields::open_record(*parsed, {{"path"}, {"started_at_ms"}, {"with_audio"}, {"share_id"}}, 3);
  if (!fields) return fail(fields.error());
  auto path = fields->get_string("path");
  if (!path) return fail(path.error());
  auto started = fields->get_u128("started_at_ms");
  if (!started) return fail(started.error());
  auto with_audio = fields->get_bool("with_audio");
  if (!with_audio) return fail(with_audio.error());
  auto share_id = fields->get_optional_string("share_id");
  if (!share_id) return fail(share_id.error());
  // Filled by position, so the order here has to follow the members of PersistedState.
  return PersistedState{std::move(*path), *started, *with_audio, std::move(*share_id)};
}

Result<RecordingAudioOptions> decode_recording_audio_options(const Json& value) {
  auto fields = JsonFields::open_record(
      value, {{"microphone"}, {"computer"}, {"mic_device_id", "micDeviceId"}, {"segment_only", "segmentOnly"}}, 0);
  if (!fields) return fail(fields.error());
  // The three flags pass false as their fallback, unlike with_audio in the breadcrumb, which is
  // read without one.
  auto microphone = fields->get_bool("microphone", false);
  if (!microphone) return fail(microphone.error());
  auto computer = fields->get_bool("computer", false);
  if (!computer) return fail(computer.error());
  auto device = fields->get_optional_string("mic_device_id");
  if (!device) return fail(device.error());
  auto segment_only = fields->get_bool("segment_only", false);
  if (!segment_only) return fail(segment_only.error());
  return RecordingAudioOptions{*microphone, *computer, std::move(*device), *segment_only};
}

Json to_json(const VideoSegment& segment) {
  Json object = Json::object();
  object["index"] = segment.index;
  object["path"] = segment.path;
  object["size_bytes"] = segment.size_bytes;
  object["start_ms"] = segment.start_ms;
  object["end_ms"] = segment.end_ms;
  object["content_type"] = segment.content_type;
  return object;
}

Json to_json(const StoppedRecording& stopped) {
  // Starts as an array, so a recording without segments answers with an empty list and not with
  // null.
  Json segments = Json::array();
  for (const auto& segment : stopped.segments) segments.push_back(to_json(segment));
  Json object = Json::object();
  object["path"] = stopped.path;
  object["size_bytes"] = stopped.size_bytes;
  object["duration_ms"] = stopped.duration_ms;
  object["segments"] = std::move(segments);
  object["video_defect"] = optional_json(stopped.video_defect);
  return object;
}

Json to_json(const RecoveredRecording& recovered) {
  Json object = Json::object();
  object["path"] = recovered.path;
  object["size_bytes"] = recovered.size_bytes;
  object["started_at_ms"] = json_u128(recovered.started_at_ms);
  object["with_audio"] = recovered.with_audio;
  // The breadcrumb keeps this value under share_id; the answer to the page names it
  // draft_share_id.
  object["draft_share_id"] = optional_json(recovered.draft_share_id);
  return object;
}

}  // namespace zuvor::video
