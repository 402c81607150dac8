/*
 * Converts the capture-defaults record to and from JSON and keeps the copy in memory and the file
 * on disk together. Decoding is driven by tables: each decoder lists fields that tie a key to a
 * member of its local record, and one shared walker matches the input against that list, with
 * whole sections nested as fields of the outer record. Loading resolves the path, reads and
 * decodes, and any failure on the way yields the default record. Saving replaces the record in
 * memory first and then writes the file, one save at a time.
 */
#include "capture_windows/zuvo_defaults.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

#include "support/file_io.h"

namespace zuvor::capture_windows {
namespace {

// `count` is the length that was given, so five elements for the four sections read "invalid
// length 5, expected fewer elements in array".
std::unexpected<std::string> invalid_length(std::size_t count) {
  return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
}

// One field of a record: its key and how its value is stored.
struct Field {
  std::string_view name;
  // Holds a reference to the member it fills, so a field must not outlive the record it was made
  // for. A store that returns an error has left its member unchanged.
  std::function<Status(const Json&)> store;
};

// Null is refused here; only the optional variants accept it.
Field text_field(std::string_view name, std::string& target) {
  return {name, [&target](const Json& v) -> Status {
            if (!v.is_string()) return invalid_type(v, "a string");
            target = v.get<std::string>();
            return {};
          }};
}

// Null clears the member, whereas a missing key never reaches this function and leaves the default
// in place.
Field optional_text_field(std::string_view name, std::optional<std::string>& target) {
  return {name, [&target](const Json& v) -> Status {
            if (v.is_null()) {
              target.reset();
            } else if (v.is_string()) {
              target = v.get<std::string>();
            } else {
              return invalid_type(v, "a string");
            }
            return {};
          }};
}

Field bool_field(std::string_view name, bool& target) {
  return {name, [&target](const Json& v) -> Status {
            if (!v.is_boolean()) return invalid_type(v, "a boolean");
            target = v.get<bool>();
            return {};
          }};
}

// Keeps three states apart: true, false and no choice, the last being stored for null.
Field optional_bool_field(std::string_view name, std::optional<bool>& target) {
  return {name, [&target](const Json& v) -> Status {
            if (v.is_null()) {
              target.reset();
            } else if (v.is_boolean()) {
              target = v.get<bool>();
            } else {
              return invalid_type(v, "a boolean");
            }
            return {};
          }};
}

// The entries of an object in the order the road examines them: as they
// stand in the text, or by the keys' bytes for a parsed argument.
std::vector<std::pair<std::string_view, const Json*>> entries_of(const Json& object, DecodeRoad road) {
  // The views and pointers refer into `object`, which must outlive the returned list.
  std::vector<std::pair<std::string_view, const Json*>> entries;
  for (const auto& [key, member] : object.items()) entries.emplace_back(key, &member);
  // The order decides which error is reported. If both "shape" and "device_id" are bad and stand
  // in that order, a file reports the one for "shape", a page's argument the one for "device_id".
  if (road == DecodeRoad::page_value) {
    std::ranges::stable_sort(entries, {}, &std::pair<std::string_view, const Json*>::first);
  }
  return entries;
}

// A record given as an object of fields or as an array of them in declared
// order; missing fields keep what the caller put there, the defaults.
Status decode_record(const Json& value, std::string_view expected, std::span<const Field> fields, DecodeRoad road) {
  if (value.is_array()) {
    // Checked before anything is stored. A shorter array is fine: for the video section,
    // ["window", null] sets the source, clears the camera and leaves the microphone at its
    // default.
    if (value.size() > fields.size()) return invalid_length(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto stored = fields[i].store(value[i]); !stored) return stored;
    }
    return {};
  }
  if (!value.is_object()) return invalid_type(value, expected);
  // One flag for each known field. Unknown keys never reach the flags, so they may repeat freely.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : entries_of(value, road)) {
    auto field = std::ranges::find(fields, key, &Field::name);
    if (field == fields.end()) continue;  // not ours: skipped with its value
    const auto index = static_cast<std::size_t>(field - fields.begin());
    // Comes before the store, so a repeated field is reported as a duplicate even when its second
    // value also has the wrong type or equals the first.
    if (seen[index]) return fail("duplicate field `" + std::string(key) + "`");
    seen[index] = true;
    // The first failure ends the walk with earlier fields already stored; the decoders then return
    // only the error and drop the half-filled record.
    if (auto stored = field->store(*member); !stored) return stored;
  }
  return {};
}

Result<VideoCaptureDefaults> decode_video(const Json& value, DecodeRoad road) {
  VideoCaptureDefaults out;
  // The order of this list is part of the format, since a section given as an array is matched by
  // position. Inserting a field anywhere but at the end changes the meaning of such arrays.
  const std::array fields{text_field("source", out.source),
                          optional_text_field("camera_device_id", out.camera_device_id),
                          optional_text_field("mic_device_id", out.mic_device_id)};
  if (auto decoded = decode_record(value, "struct VideoCaptureDefaults", fields, road); !decoded) {
    return fail(decoded.error());
  }
  return out;
}

Result<AudioCaptureDefaults> decode_audio(const Json& value, DecodeRoad road) {
  AudioCaptureDefaults out;
  // "mic_on_start" ends up empty both when it is null and when it is missing;
  // "include_system_audio" must be a boolean if present.
  const std::array fields{optional_text_field("mic_device_id", out.mic_device_id),
                          bool_field("include_system_audio", out.include_system_audio),
                          optional_bool_field("mic_on_start", out.mic_on_start)};
  if (auto decoded = decode_record(value, "struct AudioCaptureDefaults", fields, road); !decoded) {
    return fail(decoded.error());
  }
  return out;
}

Result<CameraOverlayDefaults> decode_camera_overlay(const Json& value, DecodeRoad road) {
  CameraOverlayDefaults out;
  const std::array fields{text_field("shape", out.shape), bool_field("visible_on_start", out.visible_on_start),
                          optional_text_field("device_id", out.device_id)};
  if (auto decoded = decode_record(value, "struct CameraOverlayDefaults", fields, road); !decoded) {
    return fail(decoded.error());
  }
  return out;
}

Result<MainWindowDefaults> decode_main_window(const Json& value, DecodeRoad road) {
  MainWindowDefaults out;
  // With a single field, the array form is [] or one boolean, such as [false].
  const std::array fields{bool_field("visible_on_start", out.visible_on_start)};
  if (auto decoded = decode_record(value, "struct MainWindowDefaults", fields, road); !decoded) {
    return fail(decoded.error());
  }
  return out;
}

// A section decoded into its place of the whole record.
template <class Section>
Field section_field(std::string_view key, Section& target, Result<Section> (*decode)(const Json&, DecodeRoad),
                    DecodeRoad road) {
  // The section is decoded into a fresh value that replaces the target whole, so the target's
  // earlier contents do not show through. An empty object for "video.capture" therefore turns the
  // outer default source "" into the section's own "full_screen".
  return {key, [&target, decode, road](const Json& v) -> Status {
            auto decoded = decode(v, road);
            if (!decoded) return fail(decoded.error());
            target = std::move(*decoded);
            return {};
          }};
}

}  // namespace

Result<ZuvoDefaults> decode_zuvo_defaults(const Json& value, DecodeRoad road) {
  ZuvoDefaults out;
  // The dots are part of the keys: "video.capture" is one literal name, not a path into nested
  // objects.
  const std::array fields{section_field("video.capture", out.video, &decode_video, road),
                          section_field("audio.capture", out.audio, &decode_audio, road),
                          section_field("camera.overlay", out.camera_overlay, &decode_camera_overlay, road),
                          section_field("main.window", out.main_window, &decode_main_window, road)};
  if (auto decoded = decode_record(value, "struct ZuvoDefaults", fields, road); !decoded) return fail(decoded.error());
  return out;
}

Result<ZuvoDefaults> decode_zuvo_defaults_text(std::string_view text) {
  // Repeated keys are kept so that the sections' own rules refuse the ones
  // that name a field and skip the others.
  auto parsed = parse_json(text, DuplicateKeys::keep);
  if (!parsed) return fail(parsed.error());
  return decode_zuvo_defaults(*parsed, DecodeRoad::file_text);
}

// The keys must stay the same as those in the decoders' lists, since an unknown key is skipped on
// loading and its value would silently fall back to the default. Empty optionals are written as
// null, not left out.
Json to_json(const ZuvoDefaults& d) {
  Json video = Json::object();
  video["source"] = d.video.source;
  video["camera_device_id"] = optional_json(d.video.camera_device_id);
  video["mic_device_id"] = optional_json(d.video.mic_device_id);
  Json audio = Json::object();
  audio["mic_device_id"] = optional_json(d.audio.mic_device_id);
  audio["include_system_audio"] = d.audio.include_system_audio;
  audio["mic_on_start"] = d.audio.mic_on_start ? Json(*d.audio.mic_on_start) : Json(nullptr);
  Json camera = Json::object();
  camera["shape"] = d.camera_overlay.shape;
  camera["visible_on_start"] = d.camera_overlay.visible_on_start;
  camera["device_id"] = optional_json(d.camera_overlay.device_id);
  Json main = Json::object();
  main["visible_on_start"] = d.main_window.visible_on_start;
  Json out = Json::object();
  out["video.capture"] = std::move(video);
  out["audio.capture"] = std::move(audio);
  out["camera.overlay"] = std::move(camera);
  out["main.window"] = std::move(main);
  return out;
}

std::string zuvo_defaults_file_text(const ZuvoDefaults& defaults) {
  // Text that is not UTF-8 is written with U+FFFD rather than failing the save.
  return to_json(defaults).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<std::filesystem::path> zuvo_defaults_path(const ConfigDirResolver& config_dir) {
  auto dir = config_dir();
  if (!dir) return fail("resolve config dir", dir.error());
  std::error_code error;
  // A folder that already exists is not an error. Loading comes through here too, so the folder is
  // created at that point even when there is no file to read.
  std::filesystem::create_directories(*dir, error);
  if (error) return fail("create config dir", error.message());
  return *dir / kZuvoDefaultsFileName;
}

// The causes of failure are dropped, so the caller cannot tell a missing file from a damaged one.
// The fallback record has an empty video source.
ZuvoDefaults load_zuvo_defaults(const ConfigDirResolver& config_dir) {
  auto path = zuvo_defaults_path(config_dir);
  if (!path) return {};
  auto text = read_file(*path);
  if (!text) return {};
  auto decoded = decode_zuvo_defaults_text(*text);
  if (!decoded) return {};
  return std::move(*decoded);
}

// The guard is a temporary that lasts to the end of the full expression, so the copy is complete
// before the lock is released.
ZuvoDefaults CaptureDefaultsState::get() { return *record_.recover(); }

// The record in memory stays replaced when a later step fails: an error means the file may lag
// behind what `get` returns until a later save succeeds.
Status CaptureDefaultsState::set(const ZuvoDefaults& defaults) {
  std::lock_guard order(save_order_);
  *record_.recover() = defaults;
  auto path = zuvo_defaults_path(config_dir_);
  if (!path) return fail(path.error());
  std::string text;
  // Building or dumping the JSON can throw; the exception is turned into an error status so that
  // it does not reach the caller.
  try {
    text = zuvo_defaults_file_text(defaults);
  } catch (const std::exception& e) {
    return fail("serialize", e.what());
  }
  if (auto written = write_file_atomically(*path, text); !written) {
    return fail("write " + path->string(), written.error());
  }
  return {};
}

}  // namespace zuvor::capture_windows
