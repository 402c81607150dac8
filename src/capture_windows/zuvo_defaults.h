// The user's standing capture choices, kept in zuvo_defaults.json.
//
// The pages give the fields their meaning; the native side only keeps the
// record: it loads it once at start-up, hands copies to the pages and
// replaces it, in memory and on disk, when a page saves the whole record.
// A file is taken whole or not at all: one bad section, a repeated key or
// anything after the value makes the start-up use the default record, and
// the file stays as it is until the next save replaces it.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/poison.h"
#include "support/result.h"

namespace zuvor::capture_windows {

struct VideoCaptureDefaults {
  std::string source = "full_screen";
  std::optional<std::string> camera_device_id;
  std::optional<std::string> mic_device_id;
  bool operator==(const VideoCaptureDefaults&) const = default;
};

struct AudioCaptureDefaults {
  std::optional<std::string> mic_device_id;
  bool include_system_audio = false;
  std::optional<bool> mic_on_start;
  bool operator==(const AudioCaptureDefaults&) const = default;
};

struct CameraOverlayDefaults {
  std::string shape = "circle";
  bool visible_on_start = false;
  std::optional<std::string> device_id;
  bool operator==(const CameraOverlayDefaults&) const = default;
};

struct MainWindowDefaults {
  bool visible_on_start = true;
  bool operator==(const MainWindowDefaults&) const = default;
};

struct ZuvoDefaults {
  // A record without any file starts with no source at all; a present
  // section that lacks the field gets "full_screen".
  VideoCaptureDefaults video{.source = ""};
  AudioCaptureDefaults audio;
  CameraOverlayDefaults camera_overlay;
  MainWindowDefaults main_window;
  bool operator==(const ZuvoDefaults&) const = default;
};

inline constexpr std::string_view kZuvoDefaultsFileName = "zuvo_defaults.json";

// Where a record came from: the file's text (keys as they stand, a key given
// twice is an error) or a page's parsed argument (keys in ascending byte
// order, so the first bad key by that order is the one reported).
enum class DecodeRoad { file_text, page_value };

// The whole record from a parsed value: an object of sections or an array
// of up to four; absent sections take the default record's. Errors read
// "invalid type: null, expected struct ZuvoDefaults" and the like.
Result<ZuvoDefaults> decode_zuvo_defaults(const Json& value, DecodeRoad road);
// The whole record from the file's text.
Result<ZuvoDefaults> decode_zuvo_defaults_text(std::string_view text);

// {"video.capture": {...}, ...} with every field, in declared order.
Json to_json(const ZuvoDefaults& defaults);
// The file's exact text: two blanks per level, no line break at the end.
std::string zuvo_defaults_file_text(const ZuvoDefaults& defaults);

// The config folder (created with its parents) joined with the file name.
// `config_dir` resolves the folder; its error becomes "resolve config dir: ".
using ConfigDirResolver = std::function<Result<std::filesystem::path>()>;
Result<std::filesystem::path> zuvo_defaults_path(const ConfigDirResolver& config_dir);

// The file's record, or the default record when there is no usable file.
// Never writes.
ZuvoDefaults load_zuvo_defaults(const ConfigDirResolver& config_dir);

// The managed capture-defaults state: the record and the order of saves.
class CaptureDefaultsState {
 public:
  explicit CaptureDefaultsState(ZuvoDefaults initial, ConfigDirResolver config_dir)
      : record_(std::move(initial)), config_dir_(std::move(config_dir)) {}

  // A copy, taken under the lock (a poisoned lock is used all the same).
  ZuvoDefaults get();
  // Replaces the record, then writes the file. Saves that overlap write in
  // the order they replaced the record, so the file ends with the record
  // memory holds. Errors: "resolve config dir: ", "create config dir: ",
  // "serialize: " or "write <path>: ".
  Status set(const ZuvoDefaults& defaults);

 private:
  PoisonMutex<ZuvoDefaults> record_;
  // Held for a whole save, around the record's replacement and the write;
  // taken before the record's lock, never while it is held.
  std::mutex save_order_;
  ConfigDirResolver config_dir_;
};

}  // namespace zuvor::capture_windows
