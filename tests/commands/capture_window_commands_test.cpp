// The capture windows' commands through the dispatcher: the capture
// defaults' argument and state texts, and the window commands' arguments
// reaching their bodies on a fake shell.
#include <gtest/gtest.h>

#include "capture_windows/zuvo_defaults.h"
#include "commands/capture_windows_handle.h"
#include "commands/dispatch_helpers.h"
#include "commands/dispatcher.h"
#include "support/test_env.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::text_of;

using testing::Handle;
using testing::WindowsHost;

// Runs from no state, through refused calls, to one accepted store. The order matters: the check
// that nothing was stored only means something while no valid set has been made.
TEST(CaptureDefaultsCommands, ArgumentAndStateTexts) {
  zuvor::testing::TempDir home;
  // The callback captures `home` by reference, so `home` is declared first and outlives the state
  // that asks for the path.
  capture_windows::CaptureDefaultsState state(capture_windows::ZuvoDefaults{},
                                              [&] { return Result<std::filesystem::path>(home.path()); });
  Handle handle;
  {
    // Shares the handle while its map is still empty, so `state_of` gives nullptr and the command
    // answers with an error instead of running on a missing object.
    Dispatcher bare(handle);
    EXPECT_TRUE(text_of(call(bare, "get_zuvo_defaults").answer)
                    .starts_with("error:state not managed for field `state` on command `get_zuvo_defaults`"));
  }
  // The handle keeps a bare pointer and does not own it. The key must be the type the pointer
  // really has, because `void*` loses it.
  handle.registered[typeid(capture_windows::CaptureDefaultsState)] = &state;
  Dispatcher dispatcher(handle);
  // An absent key and a key holding null are refused with different texts: the first names the
  // missing key, the second reaches the type check.
  EXPECT_EQ(text_of(call(dispatcher, "set_zuvo_defaults", "{}").answer),
            "error:invalid args `defaults` for command `set_zuvo_defaults`: command set_zuvo_defaults missing required "
            "key defaults");
  EXPECT_EQ(text_of(call(dispatcher, "set_zuvo_defaults", R"({"defaults": null})").answer),
            "error:invalid args `defaults` for command `set_zuvo_defaults`: invalid type: null, expected struct "
            "ZuvoDefaults");
  // Both sections bad: the one whose key sorts first is reported.
  EXPECT_EQ(
      text_of(
          call(dispatcher, "set_zuvo_defaults", R"({"defaults": {"video.capture": 1, "audio.capture": 2}})").answer),
      "error:invalid args `defaults` for command `set_zuvo_defaults`: invalid type: integer `2`, expected struct "
      "AudioCaptureDefaults");
  EXPECT_EQ(state.get(), capture_windows::ZuvoDefaults{});  // nothing stored

  // Sections and fields left out are accepted. The read below compares the whole JSON text, so key
  // order, explicit nulls and the values of the omitted fields are all fixed by it.
  EXPECT_EQ(
      text_of(call(dispatcher, "set_zuvo_defaults", R"({"defaults": {"camera.overlay": {"shape": "square"}}})").answer),
      "null");
  EXPECT_EQ(text_of(call(dispatcher, "get_zuvo_defaults").answer),
            R"({"video.capture":{"source":"","camera_device_id":null,"mic_device_id":null},)"
            R"("audio.capture":{"mic_device_id":null,"include_system_audio":false,"mic_on_start":null},)"
            R"("camera.overlay":{"shape":"square","visible_on_start":false,"device_id":null},)"
            R"("main.window":{"visible_on_start":true}})");
  // The store also writes a file, in the directory the callback gave. Only its presence is checked
  // here, not its contents.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "zuvo_defaults.json"));
}

// The host runs window work directly on its fake shell and `call` waits for each answer, so the
// effects can be read from `host.shell` as soon as a call is back.
TEST(CaptureWindowCommands, ArgumentsReachTheBodiesOnTheWindows) {
  WindowsHost host;
  // One monitor spans 1920 by 1080 from the origin and the cursor at (10, 10) lies inside it; the
  // overlay looked up below is `region-overlay-0`.
  host.shell.monitors = {{std::nullopt, 0, 0, 1920, 1080, 1}};
  host.shell.cursor = capture_windows::Point{10, 10};
  Handle handle;
  handle.registered[typeid(capture_windows::CaptureWindowsHost)] = &host;
  Dispatcher dispatcher(handle);

  EXPECT_EQ(text_of(call(dispatcher, "begin_region_selection", "{}").answer),
            "error:invalid args `confirmBeforeSelect` for command `begin_region_selection`: command "
            "begin_region_selection missing required key confirmBeforeSelect");
  // `displayId` may be left out, as the accepted call below shows, but -1 is refused. Only the
  // start of the text is compared, so the reason may be worded freely.
  EXPECT_TRUE(
      text_of(call(dispatcher, "begin_region_selection", R"({"confirmBeforeSelect": true, "displayId": -1})").answer)
          .starts_with("error:invalid args `displayId` for command `begin_region_selection`: "));
  // Both refusals came before any window was made.
  EXPECT_TRUE(host.shell.all.empty());
  EXPECT_EQ(text_of(call(dispatcher, "begin_region_selection", R"({"confirmBeforeSelect": true})").answer), "null");
  EXPECT_TRUE(host.shell.at("region-overlay-0").settings.url.ends_with("&confirm=1"));
  EXPECT_EQ(text_of(call(dispatcher, "close_region_selection").answer), "null");
  // A close is recorded as a request; the fake still finds the window under its label afterwards.
  EXPECT_TRUE(host.shell.at("region-overlay-0").close_requested);

  // The request id becomes the end of the label, so "r1" gives `window-picker-r1`, and a null
  // purpose becomes `capture` in the URL.
  EXPECT_EQ(text_of(call(dispatcher, "show_window_picker", R"({"requestId": "r1", "purpose": null})").answer), "null");
  EXPECT_TRUE(host.shell.at("window-picker-r1").settings.url.ends_with("&purpose=capture"));
  EXPECT_EQ(text_of(call(dispatcher, "close_window_picker").answer), "null");
  EXPECT_TRUE(host.shell.at("window-picker-r1").close_requested);

  EXPECT_EQ(text_of(call(dispatcher, "show_capture_launcher").answer), "null");
  EXPECT_EQ(text_of(call(dispatcher, "close_capture_launcher").answer), "null");
  // The launcher is checked for being hidden, where the overlay and the picker are checked for a
  // close request.
  EXPECT_FALSE(host.shell.at("capture-launcher").visible);

  // The calling window's label names the window whose tools open.
  EXPECT_EQ(text_of(call(dispatcher, "open_webview_devtools").answer), "error:no webview window labelled main");
  // Needs no calling window: the call before it showed that no window is labelled main, and this
  // one still succeeds.
  EXPECT_EQ(text_of(call(dispatcher, "show_debugger_window").answer), "null");
}

TEST(CaptureWindowCommands, AShapeGoesToTheCallingWindowAndBadRectanglesChangeNothing) {
  WindowsHost host;
  Handle handle;
  handle.registered[typeid(capture_windows::CaptureWindowsHost)] = &host;
  Dispatcher dispatcher(handle);
  // The second rectangle has no radius and is expected back with 0. Its negative y is allowed, and
  // 4.5 and 40.25 are exact in binary, so plain equality is enough.
  const std::string two = R"({"rects": [{"x": 16, "y": 4.5, "width": 400, "height": 176, "radius": 20},
                                        {"x": 16, "y": -40, "width": 220, "height": 40.25}]})";
  EXPECT_EQ(text_of(call(dispatcher, "set_window_shape", two).answer), "error:no webview window labelled main");

  // The calling window of these calls is "main".
  auto& window = host.shell.add(capture_windows::floating_window_settings("main", "index.html", "Zuvor"));
  EXPECT_EQ(text_of(call(dispatcher, "set_window_shape", two).answer), "null");
  const std::vector<capture_windows::RoundedRect> shape{{16, 4.5, 400, 176, 20}, {16, -40, 220, 40.25, 0}};
  EXPECT_EQ(window.shape, shape);

  const std::string refused = "error:invalid args `rects` for command `set_window_shape`: ";
  std::string many = R"({"rects": [)";
  // Each of the 65 rectangles is valid by itself, so only the count, one over the limit of 64, can
  // cause the refusal.
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"({"x": 0, "y": 0, "width": 1, "height": 1})";
  many += "]}";
  const std::pair<std::string, std::string> bad[] = {
      {R"({"rects": {"x": 0}})", refused + "invalid type: map, expected a sequence"},
      {R"({"rects": [1]})", refused + "invalid type: integer `1`, expected struct RoundedRect"},
      {R"({"rects": [{"x": 0, "y": 0, "width": 10}]})", refused + "missing field `height`"},
      {R"({"rects": [{"x": "0", "y": 0, "width": 10, "height": 10}]})",
       refused + "invalid type: string \"0\", expected a number"},
      {R"({"rects": [{"x": 0, "y": 0, "width": -1, "height": 10}]})",
       refused + "invalid value: `-1` for `width`, expected zero or more"},
      {R"({"rects": [{"x": 0, "y": 0, "width": 10, "height": 10, "radius": -2.5}]})",
       refused + "invalid value: `-2.5` for `radius`, expected zero or more"},
      {many, refused + "invalid length 65, expected at most 64 rectangles"},
  };
  for (const auto& [args, answer] : bad) {
    EXPECT_EQ(text_of(call(dispatcher, "set_window_shape", args).answer), answer) << args;
    // The shape set by the accepted call must survive each refusal, so a bad list is never applied
    // in part.
    EXPECT_EQ(window.shape, shape) << args;
  }

  // No rectangles at all: the window shows nothing; none: all of it again.
  EXPECT_EQ(text_of(call(dispatcher, "set_window_shape", R"({"rects": []})").answer), "null");
  // An empty list and null end in different values: an optional holding no rectangles, and no
  // value at all. Comparing against an empty vector fails if the optional is unset.
  EXPECT_EQ(window.shape, std::vector<capture_windows::RoundedRect>{});
  EXPECT_EQ(text_of(call(dispatcher, "set_window_shape", R"({"rects": null})").answer), "null");
  EXPECT_EQ(window.shape, std::nullopt);
  // Makes the fake fail its shape operation. The arguments are the ones accepted earlier, so the
  // error can only come from the shell, and its text reaches the answer.
  host.shell.refuse.insert("shape");
  EXPECT_EQ(text_of(call(dispatcher, "set_window_shape", two).answer), "error:shape main: shape refused");
}

}  // namespace
}  // namespace zuvor::commands
