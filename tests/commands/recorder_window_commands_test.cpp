// The commands of the recorder controls, the camera bubble and the
// post-capture panel through the dispatcher: their argument texts, and the
// decoded values reaching their bodies on a fake shell.
#include <gtest/gtest.h>

#include "commands/capture_windows_handle.h"
#include "commands/dispatch_helpers.h"
#include "commands/dispatcher.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::text_of;

using testing::Handle;
using testing::WindowsHost;

// Runs the commands against a fake shell whose log, events and window states can be read
// afterwards. The dispatcher is held by pointer because the handle must have its host registered
// first, which happens in the constructor body.
struct RecorderWindowCommands : ::testing::Test {
  WindowsHost host;
  Handle handle;
  std::unique_ptr<Dispatcher> dispatcher;
  RecorderWindowCommands() {
    // The controls and the camera bubble exist from the start, still hidden. The post-capture
    // panel is not added, so the second test begins without one.
    host.shell.add(capture_windows::floating_window_settings("recorder-controls", "", ""));
    host.shell.add(capture_windows::floating_window_settings("camera-overlay", "", ""));
    // The one monitor starts at x 1920 and is 1280 by 1024 at scale 1. It spans x 1920 to 3200, so
    // the cursor at (2000, 10) lies on it. The panel position expected in the second test follows
    // from these numbers.
    host.shell.monitors = {{std::nullopt, 1920, 0, 1280, 1024, 1}};
    host.shell.cursor = capture_windows::Point{2000, 10};
    // The key is the interface type, not WindowsHost: typeid of the derived class would be another
    // key, and a lookup by the interface would miss it.
    handle.registered[typeid(capture_windows::CaptureWindowsHost)] = &host;
    dispatcher = std::make_unique<Dispatcher>(handle);
  }
  // Sends one command and gives its answer as text; a command without arguments gets an empty
  // object.
  std::string answer(const std::string& name, std::string_view body = "{}") {
    return text_of(call(*dispatcher, name, body).answer);
  }
};

TEST_F(RecorderWindowCommands, ArgumentTextsAndWhatReachesTheWindows) {
  EXPECT_EQ(answer("show_recorder_controls"),
            "error:invalid args `hideMain` for command `show_recorder_controls`: command show_recorder_controls "
            "missing required key hideMain");
  // The string "true" is not taken for a boolean.
  EXPECT_EQ(answer("show_recorder_controls", R"({"hideMain": "true"})"),
            "error:invalid args `hideMain` for command `show_recorder_controls`: invalid type: string \"true\", "
            "expected a boolean");
  // Here hideMain is valid, so the refusal comes from the second argument. A mode may be absent or
  // null, but not a number.
  EXPECT_EQ(answer("show_recorder_controls", R"({"hideMain": false, "mode": 3})"),
            "error:invalid args `mode` for command `show_recorder_controls`: invalid type: integer `3`, expected a "
            "string");
  // Three refused calls have left no trace in the shell's log: the arguments are decoded before a
  // window is touched.
  EXPECT_TRUE(host.shell.log.empty());
  EXPECT_EQ(answer("show_recorder_controls", R"({"hideMain": false, "mode": null})"), "null");
  // A null mode reaches the window as "video", the default.
  EXPECT_EQ(host.shell.events.front().second, (Json{{"mode", "video"}}));
  EXPECT_TRUE(host.shell.at("recorder-controls").visible);

  EXPECT_TRUE(answer("hide_recorder_controls").starts_with("error:invalid args `restoreMain`"));
  // A hide without its required argument must not hide the controls on the way to its error.
  EXPECT_TRUE(host.shell.at("recorder-controls").visible);
  EXPECT_EQ(answer("hide_recorder_controls", R"({"restoreMain": false})"), "null");
  EXPECT_FALSE(host.shell.at("recorder-controls").visible);

  EXPECT_EQ(answer("is_camera_overlay_visible"), "false");
  EXPECT_TRUE(answer("show_camera_overlay", R"({"scope": {"kind": "nothing"}})")
                  .starts_with("error:invalid args `scope` for command `show_camera_overlay`: "));
  // The unknown scope kind was refused before the bubble was shown.
  EXPECT_FALSE(host.shell.at("camera-overlay").visible);
  // The scope is optional: missing, null and a full object are all accepted. Nothing hides the
  // bubble between the rounds, so the second and third also show that showing a visible bubble
  // succeeds.
  for (std::string_view body : {"{}", R"({"scope": null})", R"({"scope": {"kind": "fullscreen"}})"}) {
    EXPECT_EQ(answer("show_camera_overlay", body), "null") << body;
    EXPECT_EQ(answer("is_camera_overlay_visible"), "true") << body;
  }
  EXPECT_EQ(answer("hide_camera_overlay"), "null");
  EXPECT_EQ(answer("is_camera_overlay_visible"), "false");
}

TEST_F(RecorderWindowCommands, PostCapturePanelAndRelays) {
  // The slot is the process's; nothing in this test program shows before.
  EXPECT_EQ(answer("get_post_capture_hud_payload"), "null");
  // Closing works without a panel, and the empty log checked further down shows that it did
  // nothing to the shell.
  EXPECT_EQ(answer("close_post_capture_hud"), "null");
  EXPECT_EQ(answer("show_post_capture_hud", R"({"payload": {"shareId": "s1", "viewerUrl": "v"}})"),
            "error:invalid args `payload` for command `show_post_capture_hud`: missing field `contentType`");
  // The payload may also come as an array, but then its length is checked against the nine fields,
  // and four are too few. The object form may leave optional fields out.
  EXPECT_EQ(answer("show_post_capture_hud", R"({"payload": ["s1", "v", null, "c"]})"),
            "error:invalid args `payload` for command `show_post_capture_hud`: invalid length 4, expected struct "
            "PostCaptureHudPayload with 9 elements");
  // Neither refused payload was stored.
  EXPECT_EQ(answer("get_post_capture_hud_payload"), "null");
  EXPECT_TRUE(host.shell.log.empty());

  EXPECT_EQ(answer("show_post_capture_hud", R"({"payload": {"shareId": "s1", "viewerUrl": "v", "contentType": "c"}})"),
            "null");
  // The panel goes to the lower right of the monitor under the cursor. The right edge is 1920 +
  // 1280 = 3200 and the bottom edge 1024, so its corner lies 384 to the left of the one and 376
  // above the other.
  EXPECT_EQ(host.shell.at("post-capture-hud").position, (capture_windows::Point{2816, 648}));
  // All nine fields are written back, in a fixed order, with null for each one the page left out.
  const std::string stored =
      R"({"shareId":"s1","viewerUrl":"v","title":null,"contentType":"c","previewUrl":null,"processingState":null,)"
      R"("processingPhase":null,"notice":null,"autoCloseMs":null})";
  EXPECT_EQ(answer("get_post_capture_hud_payload"), stored);
  EXPECT_EQ(answer("update_post_capture_hud",
                   R"({"payload": {"shareId": "s1", "viewerUrl": "v", "contentType": "c", "notice": "n"}})"),
            "null");
  // The update reaches the panel as an event that carries the new payload.
  EXPECT_EQ(write_json(host.shell.events.back().second["notice"]), "\"n\"");
  EXPECT_EQ(answer("close_post_capture_hud"), "null");
  // Closing keeps the slot, and it holds the updated payload, not the first one. It is still
  // filled when this test ends, so a test added after it in the same process would not find null
  // there.
  EXPECT_TRUE(answer("get_post_capture_hud_payload").find(R"("notice":"n")") != std::string::npos);

  EXPECT_TRUE(answer("open_zuvo_in_main").starts_with("error:invalid args `shareId` for command `open_zuvo_in_main`"));
  EXPECT_EQ(answer("open_zuvo_in_main", R"({"shareId": "s1"})"), "null");
  // The optional arguments that were not given are sent as null instead of being left out, so the
  // page finds each key.
  EXPECT_EQ(write_json(host.shell.events.back().second),
            R"({"action":null,"previewUrl":null,"requestId":null,"shareId":"s1"})");
  // The shareId is valid here, which leaves the missing requestId as the one fault.
  EXPECT_EQ(answer("discard_zuvo_from_hud", R"({"shareId": "s1"})"),
            "error:invalid args `requestId` for command `discard_zuvo_from_hud`: command discard_zuvo_from_hud missing "
            "required key requestId");
  EXPECT_EQ(answer("discard_zuvo_from_hud", R"({"shareId": "s1", "requestId": "r"})"), "null");
  EXPECT_EQ(write_json(host.shell.events.back().second), R"({"requestId":"r","shareId":"s1","viewerUrl":null})");
}

}  // namespace
}  // namespace zuvor::commands
