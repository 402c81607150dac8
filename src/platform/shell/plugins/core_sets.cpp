// The sets that are the shell's own: the application's identity, events
// over the shell's event bus, paths, and images with their resources.
#include <glib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <climits>

#include "platform/shell/plugins/path_functions.h"
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {
namespace {

// Names as the event bus takes them: letters and digits (any script), "-",
// "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  // The loop below reads whole characters, so the bytes must be valid UTF-8 first; on a broken
  // sequence g_utf8_next_char could step past the end. With an explicit length the check also
  // refuses a NUL byte inside the name.
  if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    // The test goes by Unicode class, not ASCII: "café:open-1" passes, while "a.b" fails at the
    // dot and "a b" at the space.
    if (!g_unichar_isalnum(c)) return false;
  }
  return true;
}

// Shared by all four event commands, so a name that emit refuses cannot be listened to either. A
// missing or mistyped argument keeps string_arg's own error; a malformed name gets the text built
// here.
Result<std::string> event_name_arg(const PluginCall& call) {
  auto name = string_arg(call, "event");
  if (!name) return name;
  if (!valid_event_name(*name)) {
    return fail(step_error(call.full_name(), "invalid event name `" + *name +
                                                 "`: only letters, digits, `-`, `/`, `:` and `_` are allowed"));
  }
  return name;
}

// The window an event goes to: a label, or a target object
// {kind: "Any" | "App" | "Window" | "Webview" | "WebviewWindow" | "AnyLabel", label}.
// Nothing: every window.
Result<std::optional<std::string>> event_target(const PluginCall& call) {
  // The result has two layers: an error means the argument was unusable, while a success holding
  // an empty optional means no single window was named. Callers must test both.
  auto target = required_arg(call, "target");
  if (!target) return fail(target.error());
  const Json& t = **target;
  if (t.is_string()) return std::optional<std::string>(t.get<std::string>());
  if (t.is_object()) {
    auto kind = t.find("kind");
    if (kind != t.end() && kind->is_string()) {
      const std::string k = kind->get<std::string>();
      // These two kinds win over a label given beside them. For other kinds the label alone
      // decides: {kind: "Window", label: "main"} gives "main".
      if (k == "Any" || k == "App") return std::optional<std::string>();
      auto label = t.find("label");
      if (label != t.end() && label->is_string()) return std::optional<std::string>(label->get<std::string>());
    }
  }
  // Reached by values that are neither string nor object, by objects without a text kind, and by
  // kinds that need a label but carry none.
  return fail(
      invalid_args_text(call, "target", "expected a window label or a target {kind, label}, got " + write_json(t)));
}

// An event without a payload is sent with JSON null, so the emit calls have a value to pass in
// either case.
Json payload_of(const PluginCall& call) {
  const Json* payload = optional_arg(call, "payload");
  return payload != nullptr ? *payload : Json(nullptr);
}

std::string current_directory() {
  char buffer[PATH_MAX];
  // getcwd fails when the directory has been removed or its path does not fit the buffer. The root
  // then stands in, which keeps the base for "resolve" absolute.
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

// The id that store_image answered with; closing an image and reading its pixels or size go
// through it.
Result<std::uint32_t> resource_id(const PluginCall& call) { return u32_arg(call, "rid"); }

// Bytes given as a raw body, or as a JSON list of numbers 0..255 under `key`.
Result<Bytes> bytes_arg(const PluginCall& call, std::string_view key) {
  // A raw body wins: `key` is then not looked up and serves only the JSON form.
  if (const Bytes* raw = call.bytes()) return *raw;
  auto value = required_arg(call, key);
  if (!value) return fail(value.error());
  const Json& list = **value;
  if (!list.is_array()) {
    return fail(invalid_args_text(call, key, "invalid type: expected a list of bytes, got " + write_json(list)));
  }
  // Checked before the reserve, so an overlong list is refused before memory is set aside for it.
  // The bound is four bytes for each pixel of the largest image allowed.
  if (list.size() > kMaxImagePixels * 4) return fail(invalid_args_text(call, key, "too many bytes"));
  Bytes bytes;
  bytes.reserve(list.size());
  for (const Json& item : list) {
    // Negative numbers and fractions are not unsigned and fail here along with values above 255:
    // 255 passes, 256 and -1 do not. The cast below therefore loses nothing.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
      return fail(invalid_args_text(call, key, "expected a byte (0 to 255), got " + write_json(item)));
    }
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return bytes;
}

// A size given in the headers of a raw body (x-zuvor-width, x-zuvor-height)
// or as a JSON argument.
Result<std::uint32_t> dimension_arg(const PluginCall& call, std::string_view key) {
  // A raw body takes the place of the JSON arguments, so the size has to travel in the headers.
  if (call.bytes() != nullptr) {
    auto header = call.request.headers.find("x-zuvor-" + std::string(key));
    if (header == call.request.headers.end()) {
      return fail(invalid_args_text(call, key, "a raw body needs the header x-zuvor-" + std::string(key)));
    }
    const std::string& text = header->second;
    std::uint32_t value = 0;
    // Nine digits at most keep the value within 32 bits: 999999999 is below 4294967295. An empty
    // text is not a number either.
    bool digits = !text.empty() && text.size() <= 9;
    for (char c : text) {
      if (c < '0' || c > '9') digits = false;
      // "640" grows as 6, 64, 640. After a wrong character or too many digits the value is
      // meaningless, but unsigned arithmetic only wraps, and the test after the loop discards it.
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (!digits) return fail(invalid_args_text(call, key, "not a size: " + text));
    // Zero gets through here; image_from_rgba refuses it with its range check.
    return value;
  }
  return u32_arg(call, key);
}

// The common end of the three commands that make an image. It takes the Result itself, so a failed
// decode and a full store are answered in the same way. On success the image belongs to the
// calling window, and the page gets only its id.
void store_image(State& state, PluginCall& call, Result<RgbaImage> image) {
  if (!image) return call.fail_with(image.error());
  auto id = state.images.add(call.caller(), std::move(*image));
  if (!id) return call.fail_with(id.error());
  call.json(*id);
}

}  // namespace

void app_set(const std::shared_ptr<State>& state, PluginCall& call) {
  const AppSettings& settings = state->host.settings();
  const std::string& c = call.command;
  if (c == "version") return call.json(settings.version);
  if (c == "name") return call.json(settings.name);
  if (c == "identifier") return call.json(settings.identifier);
  // The program is not started from a package format the pages could act
  // on (an AppImage, a Flatpak): nothing to tell.
  if (c == "bundle_type") return call.null();
  if (c == "supports_multiple_windows") return call.json(true);
  if (c == "shell_version") {
    // These functions report the WebKitGTK library loaded at run time, which can differ from the
    // headers the program was built with.
    return call.json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                     "." + std::to_string(webkit_get_micro_version()));
  }
  call.error(not_supported_text(call));
}

void event_set(const std::shared_ptr<State>& state, PluginCall& call) {
  const std::string& c = call.command;
  if (c == "listen") {
    // The name is checked but not kept: the registration holds the id alone.
    auto name = event_name_arg(call);
    if (!name) return call.error(name.error());
    // Events reach every page through its bridge; the registration only
    // gives the page an id that unlisten takes back.
    const std::uint32_t id = state->next_listener++;
    state->listeners[call.caller()].insert(id);
    return call.json(id);
  }
  if (c == "unlisten") {
    auto name = event_name_arg(call);
    if (!name) return call.error(name.error());
    auto id = u32_arg(call, "eventId");
    if (!id) return call.error(id.error());
    // Only the caller's own set is touched, so a window cannot remove another's id. An id that is
    // not there is no error, and the page still gets null.
    state->listeners[call.caller()].erase(*id);
    return call.null();
  }
  if (c == "emit") {
    auto name = event_name_arg(call);
    if (!name) return call.error(name.error());
    state->host.app().events().emit(*name, payload_of(call));
    return call.null();
  }
  if (c == "emit_to") {
    auto name = event_name_arg(call);
    if (!name) return call.error(name.error());
    auto target = event_target(call);
    if (!target) return call.error(target.error());
    // `*target` is the optional inside the Result: with a label the event goes to that window,
    // without one it is emitted as "emit" does.
    if (*target) {
      state->host.app().events().emit_to(**target, *name, payload_of(call));
    } else {
      state->host.app().events().emit(*name, payload_of(call));
    }
    return call.null();
  }
  call.error(not_supported_text(call));
}

void path_set(const std::shared_ptr<State>& state, PluginCall& call) {
  const std::string& c = call.command;
  if (c == "resolve_directory") {
    auto number = required_arg(call, "directory");
    if (!number) return call.error(number.error());
    std::optional<BaseDirectory> directory;
    // A value that is not an integer leaves `directory` empty and so ends in the same error as a
    // number without a folder.
    if ((*number)->is_number_integer()) directory = base_directory_from_number((*number)->get<long long>());
    if (!directory) return call.error(invalid_args_text(call, "directory", "unknown folder " + write_json(**number)));
    auto path = optional_string_arg(call, "path");
    if (!path) return call.error(path.error());
    auto base = resolve_base_directory(*directory, state->host.settings().identifier);
    // In these sets call.error reports bad arguments and unknown commands, while call.fail_with
    // reports work that failed on good arguments.
    if (!base) return call.fail_with(base.error());
    std::string resolved = base->string();
    // Without a path, or with an empty one, the folder is returned as it was resolved, without
    // passing through normalize_path.
    if (*path && !(*path)->empty()) resolved = normalize_path(resolved + "/" + **path);
    return call.json(resolved);
  }
  // These two take a list under "paths" and so must be handled before the single "path" is
  // demanded below.
  if (c == "resolve" || c == "join") {
    auto parts = string_list_arg(call, "paths");
    if (!parts) return call.error(parts.error());
    // Joining uses the given parts alone; resolving also depends on the process's current
    // directory at the time of the call.
    return call.json(c == "join" ? join_paths(*parts) : resolve_paths(*parts, current_directory()));
  }
  auto path = string_arg(call, "path");
  if (!path) return call.error(path.error());
  if (c == "normalize") return call.json(normalize_path(*path));
  if (c == "dirname") return call.json(dirname_of(*path));
  if (c == "is_absolute") return call.json(is_absolute_path(*path));
  if (c == "extname") {
    auto ext = extname_of(*path);
    // A path without an extension is a failure, not an empty string, so the page can tell the two
    // apart.
    if (!ext) return call.fail_with("the path has no extension: " + *path);
    return call.json(*ext);
  }
  if (c == "basename") {
    auto ext = optional_string_arg(call, "ext");
    if (!ext) return call.error(ext.error());
    // The view points into `ext`, which lives until the call returns.
    return call.json(basename_of(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
  }
  call.error(not_supported_text(call));
}

void resources_set(const std::shared_ptr<State>& state, PluginCall& call) {
  if (call.command != "close") return call.error(not_supported_text(call));
  auto id = resource_id(call);
  if (!id) return call.error(id.error());
  // The lookup is by caller, so another window's id reads the same as one already closed, and
  // closing twice fails the second time.
  if (!state->images.close(call.caller(), *id)) return call.fail_with("no resource " + std::to_string(*id));
  call.null();
}

void image_set(const std::shared_ptr<State>& state, PluginCall& call) {
  const std::string& c = call.command;
  if (c == "new") {
    auto rgba = bytes_arg(call, "rgba");
    if (!rgba) return call.error(rgba.error());
    auto width = dimension_arg(call, "width");
    if (!width) return call.error(width.error());
    auto height = dimension_arg(call, "height");
    if (!height) return call.error(height.error());
    // The three arguments are checked against each other only here: a 2 by 2 image needs exactly
    // 16 bytes.
    return store_image(*state, call, image_from_rgba(std::move(*rgba), *width, *height));
  }
  if (c == "from_bytes") {
    auto bytes = bytes_arg(call, "bytes");
    if (!bytes) return call.error(bytes.error());
    // These are encoded bytes, so the size comes from the data and no dimensions are read.
    return store_image(*state, call, decode_image(*bytes));
  }
  if (c == "from_path") {
    auto path = string_arg(call, "path");
    if (!path) return call.error(path.error());
    return store_image(*state, call, load_image_file(*path));
  }
  if (c == "rgba" || c == "size") {
    auto id = resource_id(call);
    if (!id) return call.error(id.error());
    // The pointer leads into the store and is used up within this call; it must not be kept, as
    // closing the image ends it.
    const RgbaImage* image = state->images.find(call.caller(), *id);
    if (image == nullptr) return call.fail_with("no image " + std::to_string(*id));
    // Pixels travel raw: a screenshot as a JSON list of numbers would be
    // tens of megabytes of text.
    if (c == "rgba") return call.responder.bytes(image->rgba);
    return call.json(Json{{"width", image->width}, {"height", image->height}});
  }
  call.error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
