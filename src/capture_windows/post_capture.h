// The post-capture panel: the small window at the bottom right of the
// monitor under the pointer that shows a capture once it has become a
// shared item, the slot that keeps what it shows, and the two relays by
// which the panel hands "open" and "discard" to the main window's page.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture_windows/window_layer.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::capture_windows {

inline constexpr std::string_view kPostCaptureHudLabel = "post-capture-hud";
inline constexpr std::string_view kPostCaptureHudEvent = "zuvor:post-capture-hud";
inline constexpr std::string_view kOpenShareInMainEvent = "zuvor:open-share-in-main";
inline constexpr std::string_view kDiscardShareFromHudEvent = "zuvor:discard-share-from-hud";

// What the panel shows. The native side reads `share_id` alone; every other
// field passes through unchanged.
struct PostCaptureHudPayload {
  std::string share_id;
  std::string viewer_url;
  std::optional<std::string> title;
  std::string content_type;  // a media type
  std::optional<std::string> preview_url;
  std::optional<std::string> processing_state;
  std::optional<std::string> processing_phase;
  std::optional<std::string> notice;
  std::optional<std::uint64_t> auto_close_ms;
  bool operator==(const PostCaptureHudPayload&) const = default;
};

// An object with the camelCase keys (others ignored), or an array of the
// fields in order of which the first five must be given. Errors are the
// JSON reader's texts: "missing field `shareId`", "invalid length 4,
// expected struct PostCaptureHudPayload with 9 elements", "invalid type:
// null, expected struct PostCaptureHudPayload", ...
Result<PostCaptureHudPayload> decode_post_capture_hud_payload(const Json& value);
// All nine keys, in the order shareId, viewerUrl, title, contentType,
// previewUrl, processingState, processingPhase, notice, autoCloseMs; null for
// a field without value.
Json to_json(const PostCaptureHudPayload& payload);

// The last payload handed to the panel. Empty at start and never cleared;
// each access copies the payload in or out under the lock, so no holder
// shares the stored one.
class HudPayloadSlot {
 public:
  void store(const PostCaptureHudPayload& payload);
  // Replaces the stored payload only when it is of the same share; answers
  // whether it did.
  bool replace_same_share(const PostCaptureHudPayload& payload);
  std::optional<PostCaptureHudPayload> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<PostCaptureHudPayload> payload_;
};

// The one slot of the process.
HudPayloadSlot& hud_payload_slot();

// The panel's place on a monitor (logical pixels): 24 from its right edge
// and 96 from its bottom edge, measured on the whole monitor.
Point post_capture_panel_position(const LogicalRect& monitor);

// Main thread. Builds the panel, hidden, when there is none, so that its
// page has loaded before the first capture ends. "build post-capture hud: ".
Result<CaptureWindow*> prepare_post_capture_hud(WindowShell& shell);
// Main thread. Stores the payload, builds the panel when it is not there, places
// it on the monitor under the pointer, shows it and sends it the payload.
// "build post-capture hud: ", "size post-capture hud: ", "position
// post-capture hud: ", "show post-capture hud: ", or the monitor lookup's
// text.
Status show_post_capture_hud(WindowShell& shell, HudPayloadSlot& slot, const PostCaptureHudPayload& payload);
// New content for a panel that is up and shows the same share; anything
// else changes nothing. Never fails.
void update_post_capture_hud(WindowShell& shell, HudPayloadSlot& slot, const PostCaptureHudPayload& payload);
// Hides the panel and keeps it, and its payload, for the next show.
// "hide post-capture hud: ".
Status close_post_capture_hud(WindowShell& shell);

// Main thread. Shows and focuses the main window, then asks its page to
// open the share: "main window missing", "emit open-share-in-main: ", or
// the main window's text.
Status open_zuvo_in_main(WindowShell& shell, const std::string& share_id, const std::optional<std::string>& action,
                         const std::optional<std::string>& request_id, const std::optional<std::string>& preview_url);
// Main thread. Asks the main window's page to discard the share, without
// showing the main window: "main window missing", "emit
// discard-share-from-hud: ".
Status discard_zuvo_from_hud(WindowShell& shell, const std::string& share_id,
                             const std::optional<std::string>& viewer_url, const std::string& request_id);

}  // namespace zuvor::capture_windows
