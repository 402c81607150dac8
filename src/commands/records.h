// The records that cross the boundary between the pages and the commands and
// that no subsystem below owns: the argument forms of the recording target and
// audio options (object or array), the capability record, and the permission
// states.
#pragma once

#include <string_view>

#include "support/json.h"
#include "support/result.h"
#include "video/capture_target.h"
#include "video/records.h"

namespace zuvor::commands {

// A `VideoScope` given as its object tagged by "kind" or as an array whose
// first element is the kind and whose further elements are the variant's
// fields in order (fullscreen: at most a display id; region: x, y, w, h;
// window: the window id).
Result<video::VideoScope> decode_video_scope_argument(const Json& value);

// `RecordingAudioOptions` as an object (alias keys "micDeviceId" and
// "segmentOnly") or an array of at most four fields. Null and other scalars
// are refused.
Result<video::RecordingAudioOptions> decode_audio_options_argument(const Json& value);

// What the recorder supports here: {"computer_audio_supported":true}.
Json recording_capabilities_json();

enum class PermissionStatus { not_determined, denied, restricted, granted, granted_but_broken, unsupported };

std::string_view permission_status_wire_text(PermissionStatus status);
// The status as a JSON string value.
Json permission_status_text(PermissionStatus status);

struct PermissionStates {
  PermissionStatus screen_recording = PermissionStatus::unsupported;
  PermissionStatus camera = PermissionStatus::unsupported;
  PermissionStatus microphone = PermissionStatus::unsupported;
};
// {"screen_recording":…,"camera":…,"microphone":…}
Json to_json(const PermissionStates& states);

}  // namespace zuvor::commands
