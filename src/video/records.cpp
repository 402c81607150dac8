#include "video/records.h"

#include <system_error>

#include "context/identity.h"
#include "support/dirs.h"

namespace zuvor::video {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::unexpected<std::string> invalid_length(std::size_t got, const char* expected) {
  return fail("invalid length " + std::to_string(got) + ", expected " + expected);
}

}  // namespace

Result<std::filesystem::path> ensure_app_data_dir() {
  auto dir = resolve_app_data_dir(context::kIdentifier);
  if (!dir) return fail("app_data_dir unavailable", dir.error());
  std::error_code error;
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
  object["share_id"] = optional_text(state.share_id);
  return write_json(object);
}

Result<PersistedState> decode_persisted_state(std::string_view bytes) {
  auto parsed = parse_json(bytes, DuplicateKeys::keep);
  if (!parsed) return fail(parsed.error());
  const Json& value = *parsed;
  PersistedState state;

  const Json* path = nullptr;
  const Json* started = nullptr;
  const Json* with_audio = nullptr;
  const Json* share_id = nullptr;
  if (value.is_array()) {
    if (value.size() < 3 || value.size() > 4) return invalid_length(value.size(), "3 or 4 elements");
    path = &value[0];
    started = &value[1];
    with_audio = &value[2];
    if (value.size() == 4) share_id = &value[3];
  } else {
    auto fields = JsonFields::open(value, {{"path"}, {"started_at_ms"}, {"with_audio"}, {"share_id"}});
    if (!fields) return fail(fields.error());
    for (auto [name, slot] : {std::pair{"path", &path}, {"started_at_ms", &started}, {"with_audio", &with_audio}}) {
      auto found = fields->require(name);
      if (!found) return fail(found.error());
      *slot = *found;
    }
    share_id = fields->find("share_id");
  }

  auto path_value = as_string(*path);
  if (!path_value) return fail(path_value.error());
  auto started_value = as_u128(*started);
  if (!started_value) return fail(started_value.error());
  auto with_audio_value = as_bool(*with_audio);
  if (!with_audio_value) return fail(with_audio_value.error());
  state.path = std::move(*path_value);
  state.started_at_ms = *started_value;
  state.with_audio = *with_audio_value;
  if (share_id != nullptr) {
    auto share = as_optional_string(*share_id);
    if (!share) return fail(share.error());
    state.share_id = std::move(*share);
  }
  return state;
}

Result<RecordingAudioOptions> decode_recording_audio_options(const Json& value) {
  RecordingAudioOptions options;
  const Json* microphone = nullptr;
  const Json* computer = nullptr;
  const Json* device = nullptr;
  const Json* segment_only = nullptr;
  if (value.is_array()) {
    if (value.size() > 4) return invalid_length(value.size(), "at most 4 elements");
    const Json** slots[] = {&microphone, &computer, &device, &segment_only};
    for (std::size_t i = 0; i < value.size(); ++i) *slots[i] = &value[i];
  } else {
    auto fields = JsonFields::open(
        value, {{"microphone"}, {"computer"}, {"mic_device_id", "micDeviceId"}, {"segment_only", "segmentOnly"}});
    if (!fields) return fail(fields.error());
    microphone = fields->find("microphone");
    computer = fields->find("computer");
    device = fields->find("mic_device_id");
    segment_only = fields->find("segment_only");
  }
  for (auto [json, flag] : {std::pair{microphone, &options.microphone},
                            {computer, &options.computer},
                            {segment_only, &options.segment_only}}) {
    if (json == nullptr) continue;
    auto read = as_bool(*json);
    if (!read) return fail(read.error());
    *flag = *read;
  }
  if (device != nullptr) {
    auto read = as_optional_string(*device);
    if (!read) return fail(read.error());
    options.mic_device_id = std::move(*read);
  }
  return options;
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
  Json segments = Json::array();
  for (const auto& segment : stopped.segments) segments.push_back(to_json(segment));
  Json object = Json::object();
  object["path"] = stopped.path;
  object["size_bytes"] = stopped.size_bytes;
  object["duration_ms"] = stopped.duration_ms;
  object["segments"] = std::move(segments);
  object["video_defect"] = optional_text(stopped.video_defect);
  return object;
}

Json to_json(const RecoveredRecording& recovered) {
  Json object = Json::object();
  object["path"] = recovered.path;
  object["size_bytes"] = recovered.size_bytes;
  object["started_at_ms"] = json_u128(recovered.started_at_ms);
  object["with_audio"] = recovered.with_audio;
  object["draft_share_id"] = optional_text(recovered.draft_share_id);
  return object;
}

}  // namespace zuvor::video
