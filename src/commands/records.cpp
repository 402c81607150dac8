/*
 * Turns page arguments into recorder records and small native records into JSON. A recording
 * target may come as an object or an array; the array is checked against a table of variants and
 * rewritten as the equivalent object, so both forms end in the same video decoder and field values
 * are judged in one place. Audio options get just a check of their outer shape here before video
 * decodes them. In the other direction, permission states become JSON strings through one
 * status-to-text function.
 */
#include "commands/records.h"

#include <array>

namespace zuvor::commands {
namespace {

// Shared by the array and the object form, so a kind that is not a string is refused with the same
// words in both.
std::unexpected<std::string> variant_identifier_error(const Json& kind) {
  return fail("invalid type: " + describe_json(kind) + ", expected variant identifier");
}

// The field keys of each variant in array order, and how many of them an
// array must give.
struct VariantForm {
  std::string_view kind;
  // Four slots fit the largest variant, region. Shorter variants leave the rest unset, and
  // `fields` keeps the decoder from reading them.
  std::array<std::string_view, 4> keys;
  std::size_t fields;
  // Differs from `fields` just for fullscreen, whose display id may be left out: ["fullscreen"]
  // and ["fullscreen", 2] both pass the length checks.
  std::size_t required;
  std::string_view expected;  // the refusal of an array that is too short
};

constexpr std::array<VariantForm, 3> kVariants{{
    {"fullscreen", {"display_id"}, 1, 0, "struct variant VideoScope::Fullscreen"},
    {"region", {"x", "y", "w", "h"}, 4, 4, "struct variant VideoScope::Region with 4 elements"},
    {"window", {"window_id"}, 1, 1, "struct variant VideoScope::Window with 1 element"},
}};

Result<video::VideoScope> decode_scope_array(const Json& value) {
  if (value.empty()) return fail("missing field `kind`");
  const Json& kind = value[0];
  if (!kind.is_string()) return variant_identifier_error(kind);
  const auto& name = kind.get_ref<const std::string&>();
  const VariantForm* form = nullptr;
  for (const auto& candidate : kVariants) {
    // Points into the constexpr table, which lives as long as the program, so `form` stays valid
    // after the loop.
    if (candidate.kind == name) form = &candidate;
  }
  if (form == nullptr) return fail("unknown variant `" + name + "`, expected one of `fullscreen`, `region`, `window`");
  // Leaves out the kind itself. The empty array was refused above, so the subtraction cannot wrap
  // around.
  const std::size_t given = value.size() - 1;
  // For ["region", 10, 20] `given` is 2 and 4 are required, so the refusal reads "invalid length
  // 2, expected struct variant VideoScope::Region with 4 elements".
  if (given < form->required) {
    return fail("invalid length " + std::to_string(given) + ", expected " + std::string(form->expected));
  }
  // Surplus elements are refused, not ignored: ["window", 7, 8] gives 2 where the variant has 1
  // field. This check also keeps the index into `keys` below within its bounds.
  if (given > form->fields)
    return fail("invalid length " + std::to_string(given) + ", expected fewer elements in array");
  // The object form of the same target, read by the one scope decoder.
  Json object = Json::object();
  object["kind"] = name;
  // Element i + 1 belongs to key i because the kind sits at index 0: ["region", 10, 20, 640, 480]
  // becomes kind "region", x 10, y 20, w 640, h 480. Element types are not checked here; that is
  // left to the decoder.
  for (std::size_t i = 0; i < given; ++i) object[std::string(form->keys[i])] = value[i + 1];
  return video::decode_video_scope(object);
}

}  // namespace

Result<video::VideoScope> decode_video_scope_argument(const Json& value) {
  if (value.is_array()) return decode_scope_array(value);
  if (!value.is_object())
    return fail("invalid type: " + describe_json(value) + ", expected internally tagged enum VideoScope");
  // Catches just a kind of the wrong type. An object with no kind at all, or with an unknown one,
  // passes through to the video decoder.
  for (const auto& [key, member] : value.items()) {
    if (key == "kind" && !member.is_string()) return variant_identifier_error(member);
  }
  return video::decode_video_scope(value);
}

Result<video::RecordingAudioOptions> decode_audio_options_argument(const Json& value) {
  // Scalars and null stop here; the fields of an object and the length of an array are left to the
  // video decoder.
  if (!value.is_object() && !value.is_array()) {
    return fail("invalid type: " + describe_json(value) + ", expected struct RecordingAudioOptions");
  }
  return video::decode_recording_audio_options(value);
}

Json recording_capabilities_json() {
  Json object = Json::object();
  object["computer_audio_supported"] = true;
  return object;
}

std::string_view permission_status_wire_text(PermissionStatus status) {
  // The switch has no default, so a compiler that checks enum switches can point out a status
  // added without a text. `unsupported` breaks out to the last return, which also serves a value
  // outside the enum. The views refer to string literals and stay valid.
  switch (status) {
    case PermissionStatus::not_determined:
      return "not_determined";
    case PermissionStatus::denied:
      return "denied";
    case PermissionStatus::restricted:
      return "restricted";
    case PermissionStatus::granted:
      return "granted";
    case PermissionStatus::granted_but_broken:
      return "granted_but_broken";
    case PermissionStatus::unsupported:
      break;
  }
  return "unsupported";
}

Json permission_status_text(PermissionStatus status) { return Json(std::string(permission_status_wire_text(status))); }

// A default-constructed PermissionStates gives "unsupported" for the three keys, which is what
// check_permissions answers.
Json to_json(const PermissionStates& states) {
  Json object = Json::object();
  object["screen_recording"] = permission_status_text(states.screen_recording);
  object["camera"] = permission_status_text(states.camera);
  object["microphone"] = permission_status_text(states.microphone);
  return object;
}

}  // namespace zuvor::commands
