/*
 * Decodes the panel's payload from JSON, keeps the latest in a slot, shows, updates and hides the
 * panel, and relays open and discard requests to the main window's page. A show stores the
 * payload, finds or builds the panel, places and shows it, and then emits the payload as an event.
 * An update goes out only while the panel is visible and the slot holds the same share. Closing
 * only hides the window, so the next show finds it again by its label. The slot has its own mutex;
 * the window functions take no lock around their shell calls.
 */
#include "capture_windows/post_capture.h"

#include <algorithm>
#include <array>
#include <vector>

#include "support/window_sizes.h"

namespace zuvor::capture_windows {
namespace {

// The panel's designed size (from the table of window sizes), set again on
// every show.
constexpr Size kPanelSize_px = window_sizes::as<Size>(window_sizes::kPostCaptureHudSize_px);
// Off the monitor's right edge, and high enough above its bottom edge to
// clear a taskbar or dock there.
constexpr double kPanelRightMargin_px = 24;
constexpr double kPanelBottomMargin_px = 96;

// The elements an array form must give: `shareId` to `previewUrl`; the four
// after them may be left off.
constexpr std::size_t kMinArrayElements = 5;

// Part of the error texts for a wrong type or a short array, so a change here changes what callers
// receive.
constexpr std::string_view kRecord = "struct PostCaptureHudPayload";

Status read_text(const Json& v, std::string& target) {
  if (!v.is_string()) return invalid_type(v, "a string");
  target = v.get<std::string>();
  return {};
}

// Null clears the target, where read_text refuses it. On a wrong type the target keeps its earlier
// value.
Status read_optional_text(const Json& v, std::optional<std::string>& target) {
  if (v.is_null()) {
    target.reset();
    return {};
  }
  if (!v.is_string()) return invalid_type(v, "a string");
  target = v.get<std::string>();
  return {};
}

Status read_optional_u64(const Json& v, std::optional<std::uint64_t>& target) {
  if (v.is_null()) {
    target.reset();
    return {};
  }
  // Integers only: 5000.0 is refused as 1.5 is.
  if (!v.is_number_integer() && !is_wide_integer(v)) return invalid_type(v, "u64");
  // A value of the right kind can still be refused here; as_u64's own error text is then passed
  // on.
  auto n = as_u64(v);
  if (!n) return fail(n.error());
  target = *n;
  return {};
}

// The fields in declaration order, with how each is read.
struct FieldReader {
  std::string_view key;
  // A plain function pointer: the lambdas below capture nothing and convert to it, which lets the
  // table be constexpr.
  Status (*read)(const Json&, PostCaptureHudPayload&);
};

// The order is part of the array form: element i is read by kFields[i], so moving or inserting an
// entry changes what the elements after it mean. The object form searches by key and needs the
// order only for nothing beyond that lookup.
constexpr std::array<FieldReader, 9> kFields{{
    {"shareId", [](const Json& v, PostCaptureHudPayload& p) { return read_text(v, p.share_id); }},
    {"viewerUrl", [](const Json& v, PostCaptureHudPayload& p) { return read_text(v, p.viewer_url); }},
    {"title", [](const Json& v, PostCaptureHudPayload& p) { return read_optional_text(v, p.title); }},
    {"contentType", [](const Json& v, PostCaptureHudPayload& p) { return read_text(v, p.content_type); }},
    {"previewUrl", [](const Json& v, PostCaptureHudPayload& p) { return read_optional_text(v, p.preview_url); }},
    {"processingState",
     [](const Json& v, PostCaptureHudPayload& p) { return read_optional_text(v, p.processing_state); }},
    {"processingPhase",
     [](const Json& v, PostCaptureHudPayload& p) { return read_optional_text(v, p.processing_phase); }},
    {"notice", [](const Json& v, PostCaptureHudPayload& p) { return read_optional_text(v, p.notice); }},
    {"autoCloseMs", [](const Json& v, PostCaptureHudPayload& p) { return read_optional_u64(v, p.auto_close_ms); }},
}};

// Needed in the object form. `title` and `previewUrl` may be missing there, while the array form
// must have an element in their places, null when there is no value.
constexpr std::array<std::string_view, 3> kRequired{"shareId", "viewerUrl", "contentType"};

// Takes 5 to 9 elements. With 6, the fields up to `processingState` are read and the last three
// keep their defaults; 4 or 10 are refused before anything is read. The upper limit also keeps the
// index into kFields within the table.
Result<PostCaptureHudPayload> decode_array(const Json& value) {
  if (value.size() < kMinArrayElements) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(kRecord) +
                " with 9 elements");
  }
  if (value.size() > kFields.size()) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
  }
  PostCaptureHudPayload payload;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto read = kFields[i].read(value[i], payload); !read) return fail(read.error());
  }
  return payload;
}

Result<PostCaptureHudPayload> decode_object(const Json& value) {
  // A parsed argument's keys are examined in byte order, so that the first
  // bad key reported does not depend on how the page wrote the object.
  std::vector<std::pair<std::string_view, const Json*>> entries;
  // The entries are views and pointers into `value`, not copies, and are used only within this
  // call.
  for (const auto& [key, member] : value.items()) entries.emplace_back(key, &member);
  std::ranges::stable_sort(entries, {}, &std::pair<std::string_view, const Json*>::first);

  PostCaptureHudPayload payload;
  std::vector<std::string_view> seen;
  for (const auto& [key, member] : entries) {
    auto field = std::ranges::find(kFields, key, &FieldReader::key);
    if (field == kFields.end()) continue;  // other keys are dropped
    // Only known keys reach this test, so a repeated unknown key is no error. The first of two
    // equal keys has been read by now, which means that a wrong type in it is reported ahead of
    // the duplicate.
    if (std::ranges::find(seen, key) != seen.end()) return fail("duplicate field `" + std::string(key) + "`");
    seen.push_back(key);
    if (auto read = field->read(*member, payload); !read) return fail(read.error());
  }
  // Runs once the entries are read, so a wrong type is reported before a missing field. Missing
  // fields are looked for in kRequired's order: an empty object is told about `shareId`.
  for (std::string_view key : kRequired) {
    if (std::ranges::find(seen, key) == seen.end()) return fail("missing field `" + std::string(key) + "`");
  }
  return payload;
}

}  // namespace

Result<PostCaptureHudPayload> decode_post_capture_hud_payload(const Json& value) {
  if (value.is_array()) return decode_array(value);
  if (value.is_object()) return decode_object(value);
  return invalid_type(value, kRecord);
}

// The nine keys are written whether or not an optional field has a value, so the page can rely on
// their presence.
Json to_json(const PostCaptureHudPayload& p) {
  Json out = Json::object();
  out["shareId"] = p.share_id;
  out["viewerUrl"] = p.viewer_url;
  out["title"] = optional_json(p.title);
  out["contentType"] = p.content_type;
  out["previewUrl"] = optional_json(p.preview_url);
  out["processingState"] = optional_json(p.processing_state);
  out["processingPhase"] = optional_json(p.processing_phase);
  out["notice"] = optional_json(p.notice);
  out["autoCloseMs"] = p.auto_close_ms ? Json(*p.auto_close_ms) : Json(nullptr);
  return out;
}

void HudPayloadSlot::store(const PostCaptureHudPayload& payload) {
  std::lock_guard lock(mutex_);
  payload_ = payload;
}

// Compares and writes under one lock, so that no store for another share can come in between. An
// empty slot or another share id leaves the slot unchanged and gives false.
bool HudPayloadSlot::replace_same_share(const PostCaptureHudPayload& payload) {
  std::lock_guard lock(mutex_);
  if (!payload_ || payload_->share_id != payload.share_id) return false;
  payload_ = payload;
  return true;
}

// The copy is made under the lock, so the caller can go on reading it while another thread stores
// a new payload.
std::optional<PostCaptureHudPayload> HudPayloadSlot::get() const {
  std::lock_guard lock(mutex_);
  return payload_;
}

HudPayloadSlot& hud_payload_slot() {
  // Built on the first call; the language guarantees that simultaneous first calls construct it
  // once.
  static HudPayloadSlot slot;
  return slot;
}

Point post_capture_panel_position(const LogicalRect& m) {
  return {m.x + m.width - kPanelSize_px.width - kPanelRightMargin_px,
          m.y + m.height - kPanelSize_px.height - kPanelBottomMargin_px};
}

// Gives back an existing panel untouched and does not show a new one, so it can run ahead of the
// first payload.
Result<CaptureWindow*> prepare_post_capture_hud(WindowShell& shell) {
  if (CaptureWindow* panel = shell.window(kPostCaptureHudLabel)) return panel;
  WindowSettings s =
      floating_window_settings(std::string(kPostCaptureHudLabel), "index.html?overlay=post-capture", "Zuvor");
  s.inner_size = kPanelSize_px;
  // The panel appears while the user works elsewhere and should not take the keyboard;
  // show_post_capture_hud does not ask for focus either.
  s.focused = false;
  s.visible_on_all_workspaces = true;
  auto built = shell.build(s);
  if (!built) return fail("build post-capture hud", built.error());
  return *built;
}

Status show_post_capture_hud(WindowShell& shell, HudPayloadSlot& slot, const PostCaptureHudPayload& payload) {
  // First: a panel page that loads later fetches it, even when this show
  // fails.
  slot.store(payload);
  auto prepared = prepare_post_capture_hud(shell);
  if (!prepared) return fail(prepared.error());
  CaptureWindow* panel = *prepared;
  auto active = active_monitor_logical_rect(shell);
  if (!active) return fail(active.error());
  // Having no active monitor is not an error: the panel is still shown, with the size and place it
  // already has.
  if (*active) {
    if (auto sized = panel->set_size(kPanelSize_px); !sized) return fail("size post-capture hud", sized.error());
    if (auto placed = panel->set_position(post_capture_panel_position(**active)); !placed) {
      return fail("position post-capture hud", placed.error());
    }
  }
  (void)panel->set_visible_on_all_workspaces(true);
  if (auto shown = panel->show(); !shown) return fail("show post-capture hud", shown.error());
  (void)shell.emit(kPostCaptureHudEvent, to_json(payload));
  return {};
}

// Never builds or shows the panel. Visibility is tested before the slot is touched, so a late
// update for a hidden panel leaves the stored payload as it was.
void update_post_capture_hud(WindowShell& shell, HudPayloadSlot& slot, const PostCaptureHudPayload& payload) {
  CaptureWindow* panel = shell.window(kPostCaptureHudLabel);
  if (panel == nullptr) return;
  auto visible = panel->is_visible();
  if (!visible || !*visible) return;
  if (!slot.replace_same_share(payload)) return;
  (void)shell.emit(kPostCaptureHudEvent, to_json(payload));
}

Status close_post_capture_hud(WindowShell& shell) {
  CaptureWindow* panel = shell.window(kPostCaptureHudLabel);
  if (panel == nullptr) return {};
  if (auto hidden = panel->hide(); !hidden) return fail("hide post-capture hud", hidden.error());
  return {};
}

namespace {

// The relays' payloads carry their keys in byte order.
Json sorted_object(std::vector<std::pair<std::string, Json>> entries) {
  // An open request comes out as action, previewUrl, requestId, shareId. Inserting in sorted order
  // gives this result even for an object type that keeps insertion order.
  std::ranges::sort(entries, {}, &std::pair<std::string, Json>::first);
  Json out = Json::object();
  for (auto& [key, value] : entries) out[key] = std::move(value);
  return out;
}

}  // namespace

Status open_zuvo_in_main(WindowShell& shell, const std::string& share_id, const std::optional<std::string>& action,
                         const std::optional<std::string>& request_id, const std::optional<std::string>& preview_url) {
  MainWindowControl* main = shell.main_window();
  if (main == nullptr) return fail("main window missing");
  if (auto shown = main->show(true); !shown) return shown;
  // Tested after the show and before the event, which needs the main window's page to act on it.
  // An error from the show itself is returned without a prefix.
  if (!main->ensure()) return fail("main window missing");
  Json payload = sorted_object({{"shareId", share_id},
                                {"action", optional_json(action)},
                                {"requestId", optional_json(request_id)},
                                {"previewUrl", optional_json(preview_url)}});
  if (auto sent = shell.emit(kOpenShareInMainEvent, payload); !sent) {
    return fail("emit open-share-in-main", sent.error());
  }
  return {};
}

// Unlike open_zuvo_in_main it does not call show, so discarding from the panel does not itself ask
// for the main window to come forward. The request id is required here and optional there.
Status discard_zuvo_from_hud(WindowShell& shell, const std::string& share_id,
                             const std::optional<std::string>& viewer_url, const std::string& request_id) {
  MainWindowControl* main = shell.main_window();
  if (main == nullptr || !main->ensure()) return fail("main window missing");
  Json payload =
      sorted_object({{"shareId", share_id}, {"viewerUrl", optional_json(viewer_url)}, {"requestId", request_id}});
  if (auto sent = shell.emit(kDiscardShareFromHudEvent, payload); !sent) {
    return fail("emit discard-share-from-hud", sent.error());
  }
  return {};
}

}  // namespace zuvor::capture_windows
