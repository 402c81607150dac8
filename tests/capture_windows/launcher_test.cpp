// The launcher, the window picker and the debugger over a fake shell: the
// active monitor from the cursor, the centring, reuse, the picker's label,
// URL and purposes, the refusal of request ids that would change them, and
// the failure texts.
#include <gtest/gtest.h>

#include "capture_windows/launcher.h"
#include "fake_shell.h"

namespace zuvor::capture_windows {
namespace {

using testing::FakeShell;
using testing::shell_monitor;

// A 1920x1080 primary and a 150 % monitor to its right.
FakeShell desk(std::optional<Point> cursor) {
  FakeShell shell;
  // In physical pixels the second monitor spans x 1920 to 4800. Divided by its scale it becomes
  // 1280,0 1920x1080, so the logical rectangles of the two overlap even though the physical ones
  // do not.
  shell.monitors = {shell_monitor(0, 0, 1920, 1080, 1), shell_monitor(1920, 0, 2880, 1620, 1.5)};
  shell.primary = shell.monitors[0];
  shell.cursor = cursor;
  return shell;
}

// The rectangle comes from the monitor holding the cursor, else the primary, else the first in the
// list. Having no monitor is a success with an empty value and not an error.
TEST(ActiveMonitor, CursorThenPrimaryThenFirst) {
  struct Case {
    std::string name;
    FakeShell shell;
    ActiveMonitor expected;
  };
  // The point 5000,5000 lies beyond both monitors, and with the primary taken away too, the list's
  // first entry is the last source left.
  FakeShell no_primary = desk(Point{5000, 5000});
  no_primary.primary.reset();
  FakeShell nothing;
  FakeShell zero_scale;
  // Dividing by this scale is impossible, so the rectangle has to come back as it went in. The
  // cursor at 150,10 lies inside it.
  zero_scale.monitors = {shell_monitor(100, 0, 800, 600, 0)};
  zero_scale.cursor = Point{150, 10};
  std::vector<Case> cases;
  // The cursor is matched in physical pixels, 2000 being past 1920, and the answer is then divided
  // by 1.5: 1920 gives 1280, 2880 gives 1920 and 1620 gives 1080.
  cases.push_back({"on the 150 % monitor", desk(Point{2000, 10}), LogicalRect{1280, 0, 1920, 1080}});
  // The right and bottom edges are outside.
  cases.push_back({"on the right edge of the first", desk(Point{1920, 10}), LogicalRect{1280, 0, 1920, 1080}});
  // x 10 is over the first monitor, which ends at y 1080, so no rectangle holds the point and the
  // primary answers.
  cases.push_back({"below every monitor", desk(Point{10, 1620}), LogicalRect{0, 0, 1920, 1080}});
  cases.push_back({"no cursor", desk(std::nullopt), LogicalRect{0, 0, 1920, 1080}});
  cases.push_back({"no primary", std::move(no_primary), LogicalRect{0, 0, 1920, 1080}});
  cases.push_back({"scale 0 counts as 1", std::move(zero_scale), LogicalRect{100, 0, 800, 600}});
  cases.push_back({"no monitor", std::move(nothing), std::nullopt});
  for (Case& c : cases) {
    auto active = active_monitor_logical_rect(c.shell);
    // This checks that the call succeeded, not that a monitor was found. The "no monitor" case
    // passes here and is told apart by the comparison below.
    ASSERT_TRUE(active) << c.name;
    EXPECT_EQ(*active, c.expected) << c.name;
  }

  // The cursor is off both monitors so that the lookup has to go on to the primary, whose failure
  // then surfaces behind the name of the call.
  FakeShell failing = desk(Point{5000, 5000});
  failing.primary_error = "no answer";
  EXPECT_EQ(active_monitor_logical_rect(failing).error(), "primary_monitor: no answer");
  // primary_error is still set, so this text also shows that a failing list is reported ahead of a
  // failing primary.
  failing.monitors_error = "gone";
  EXPECT_EQ(active_monitor_logical_rect(failing).error(), "available_monitors: gone");
}

TEST(CaptureLauncher, CentresOnTheMonitorUnderTheCursorAndIsBuiltOnce) {
  FakeShell shell = desk(Point{2000, 10});
  ASSERT_TRUE(show_capture_launcher(shell));
  auto& launcher = shell.at("capture-launcher");
  EXPECT_EQ(launcher.settings.url, "index.html?overlay=capture-launcher");
  EXPECT_EQ(launcher.settings.title, "New Zuvo");
  EXPECT_EQ(launcher.settings.inner_size, (Size{430, 650}));
  EXPECT_TRUE(launcher.settings.visible_on_all_workspaces);
  EXPECT_TRUE(launcher.settings.focused);
  // The settings record what the build asked for. The window starts hidden and is shown after it
  // has its size and place, so it does not appear elsewhere first.
  EXPECT_FALSE(launcher.settings.visible);
  EXPECT_TRUE(launcher.settings.transparent);
  EXPECT_FALSE(launcher.settings.decorations);
  EXPECT_TRUE(launcher.settings.always_on_top);
  // (1280 + (1920 - 430) / 2, (1080 - 650) / 2)
  EXPECT_EQ(shell.of("capture-launcher"),
            (std::vector<std::string>{"sticky", "size 430x650", "position 2025,215", "show", "focus"}));

  // Shown again from the first monitor: recentred there, not rebuilt.
  shell.cursor = Point{10, 10};
  // With the log emptied, a second build would show up as an entry of its own below.
  shell.log.clear();
  ASSERT_TRUE(close_capture_launcher(shell));
  ASSERT_TRUE(show_capture_launcher(shell));
  // Closing only hides, which is why the same window can come back. The new place is (1920 - 430)
  // / 2 = 745 and (1080 - 650) / 2 = 215.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"capture-launcher hide", "capture-launcher sticky",
                                                 "capture-launcher size 430x650", "capture-launcher position 745,215",
                                                 "capture-launcher show", "capture-launcher focus"}));
}

TEST(CaptureLauncher, FailuresAndTheirTexts) {
  struct Case {
    std::string refuse;
    std::string text;
    bool shown;
  };
  // A refused build, size, position or show ends the call with the step's name in front of the
  // shell's text. Sticky and focus are optional: their refusal is swallowed and the launcher still
  // appears.
  for (const Case& c : std::vector<Case>{{"build", "build capture launcher: build refused", false},
                                         {"size", "size capture launcher: size refused", false},
                                         {"position", "position capture launcher: position refused", false},
                                         {"show", "show capture launcher: show refused", false},
                                         {"sticky", "", true},
                                         {"focus", "", true}}) {
    FakeShell shell = desk(Point{10, 10});
    shell.refuse.insert(c.refuse);
    auto shown = show_capture_launcher(shell);
    // Success is turned into an empty text, so the cases with an empty text also demand that the
    // call succeeded.
    EXPECT_EQ(shown ? "" : shown.error(), c.text);
    // The lookup by label comes first because a refused build leaves no window for at() to return.
    EXPECT_EQ(shell.all.contains("capture-launcher") && shell.at("capture-launcher").visible, c.shown) << c.refuse;
  }
  // Without an active monitor there is nothing to centre on, so both the size and the position
  // step are left out.
  FakeShell no_monitor;
  ASSERT_TRUE(show_capture_launcher(no_monitor));  // shown where it is
  EXPECT_EQ(no_monitor.of("capture-launcher"), (std::vector<std::string>{"sticky", "show", "focus"}));

  // Closing a launcher that was not built succeeds without touching the shell. The refusal of hide
  // further down therefore needs a launcher that exists.
  FakeShell never_shown;
  EXPECT_TRUE(close_capture_launcher(never_shown));
  EXPECT_TRUE(never_shown.log.empty());
  ASSERT_TRUE(show_capture_launcher(never_shown));
  never_shown.refuse.insert("hide");
  EXPECT_EQ(close_capture_launcher(never_shown).error(), "hide capture launcher: hide refused");
}

// Only the exact text "meeting" is carried over. Another case, a trailing space or no purpose
// gives "capture", so the caller's text is not itself copied into the URL.
TEST(WindowPicker, LabelUrlAndPurposes) {
  struct Case {
    std::optional<std::string> purpose;
    std::string url_purpose;
  };
  for (const Case& c : std::vector<Case>{{"meeting", "meeting"},
                                         {"Meeting", "capture"},
                                         {"meeting ", "capture"},
                                         {std::nullopt, "capture"},
                                         {"capture", "capture"}}) {
    FakeShell shell = desk(Point{10, 10});
    ASSERT_TRUE(show_window_picker(shell, "req_1-A", c.purpose));
    auto& picker = shell.at("window-picker-req_1-A");
    EXPECT_EQ(picker.settings.url, "index.html?overlay=window-picker&requestId=req_1-A&purpose=" + c.url_purpose);
    EXPECT_EQ(picker.settings.title, "Pick a window");
    // Centred on the first monitor: (1920 - 760) / 2 = 580 and (1080 - 600) / 2 = 240.
    EXPECT_EQ(shell.of("window-picker-req_1-A"),
              (std::vector<std::string>{"sticky", "size 760x600", "position 580,240", "show", "focus"}));
  }
}

// Closing is a request carried out later. Showing a picker asks the earlier ones to close and
// builds its own at once, which works as long as the labels differ.
TEST(WindowPicker, ANewPickerClosesTheEarlierOne) {
  FakeShell shell = desk(Point{10, 10});
  (void)shell.build(WindowSettings{.label = "window-picker"});  // not a picker: no hyphen after it
  ASSERT_TRUE(show_window_picker(shell, "one", std::nullopt));
  ASSERT_TRUE(show_window_picker(shell, "two", std::nullopt));
  EXPECT_TRUE(shell.at("window-picker-one").close_requested);
  EXPECT_FALSE(shell.at("window-picker-two").close_requested);
  // Both exist until the loop's turn; the same id again collides.
  EXPECT_EQ(show_window_picker(shell, "two", std::nullopt).error(),
            "build window picker: a window with this label exists");
  // run_closes plays the loop's turn. Both pickers go, and the window labelled without a hyphen
  // stays because it does not match the pickers' prefix.
  close_window_picker(shell);
  shell.run_closes();
  EXPECT_EQ(shell.all.size(), 1u);
  EXPECT_TRUE(shell.all.contains("window-picker"));
  close_window_picker(shell);  // with none open
}

TEST(WindowPicker, RequestIdsThatWouldChangeTheLabelOrTheQueryAreRefused) {
  // The id is put unescaped into the label and the query: '&' would add a second purpose, '#'
  // would end the query and '%' would start an escape. The two bytes \xc3\xa9 are one letter
  // outside ASCII.
  for (const std::string id : {"a&purpose=meeting", "x#/settings", "a b", "../x", "id%26", "\xc3\xa9", "a\nb"}) {
    FakeShell shell = desk(Point{10, 10});
    ASSERT_TRUE(show_window_picker(shell, "earlier", std::nullopt));
    // Drops the entries of the earlier picker's own opening, so that an empty log proves the id is
    // checked before anything is closed or built.
    shell.log.clear();
    auto shown = show_window_picker(shell, id, "meeting");
    ASSERT_FALSE(shown) << id;
    EXPECT_EQ(shown.error(), "show window picker: invalid request id: only letters, digits, '_' and '-' are allowed");
    // Nothing was built, and the earlier picker is still wanted.
    EXPECT_TRUE(shell.log.empty()) << id;
  }
  EXPECT_TRUE(is_valid_picker_request_id("abc-XYZ_09"));
  // The rule limits the characters and not the length, so an empty id passes.
  EXPECT_TRUE(is_valid_picker_request_id(""));
}

TEST(WindowPicker, FailuresAndTheirTexts) {
  FakeShell shell = desk(Point{10, 10});
  shell.refuse.insert("show");
  EXPECT_EQ(show_window_picker(shell, "a", std::nullopt).error(), "show window picker: show refused");
  EXPECT_TRUE(shell.all.contains("window-picker-a"));  // built and hidden until the next close
  // Assigning replaces the whole set, so show is allowed again and the next call fails at its
  // position step alone.
  shell.refuse = {"position"};
  EXPECT_EQ(show_window_picker(shell, "b", std::nullopt).error(), "position window picker: position refused");
  shell.refuse = {"build"};
  EXPECT_EQ(show_window_picker(shell, "c", std::nullopt).error(), "build window picker: build refused");
}

TEST(Debugger, BuiltOnceWithItsSettingsAndNeverCentred) {
  FakeShell shell = desk(Point{2000, 10});
  ASSERT_TRUE(show_debugger_window(shell));
  auto& debugger = shell.at("debugger");
  EXPECT_EQ(debugger.settings.url, "index.html?debugger=1");
  EXPECT_EQ(debugger.settings.title, "Zuvor Debugger");
  EXPECT_EQ(debugger.settings.inner_size, (Size{1080, 760}));
  EXPECT_EQ(debugger.settings.min_inner_size, (Size{760, 520}));
  EXPECT_TRUE(debugger.settings.resizable);
  EXPECT_TRUE(debugger.settings.decorations);
  EXPECT_FALSE(debugger.settings.always_on_top);
  EXPECT_FALSE(debugger.settings.skip_taskbar);
  EXPECT_FALSE(debugger.settings.visible);
  ASSERT_TRUE(show_debugger_window(shell));
  // One build serves both calls. There is no size, position or sticky entry, although the cursor
  // is on a monitor that could be centred on.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"build debugger", "debugger show", "debugger focus", "debugger show",
                                                 "debugger focus"}));
  shell.refuse.insert("show");
  EXPECT_EQ(show_debugger_window(shell).error(), "show debugger window: show refused");
  // A new shell is needed here: in the one above the debugger exists, so it would be reused and
  // the build not reached.
  FakeShell refusing;
  refusing.refuse.insert("build");
  EXPECT_EQ(show_debugger_window(refusing).error(), "build debugger window: build refused");
}

TEST(Devtools, OpensForAnExistingWindowOnly) {
  FakeShell shell;
  (void)shell.build(WindowSettings{.label = "main"});
  ASSERT_TRUE(open_webview_devtools(shell, "main"));
  ASSERT_TRUE(open_webview_devtools(shell, "main"));  // already open is no failure
  EXPECT_EQ(shell.of("main"), (std::vector<std::string>{"devtools", "devtools"}));
  // A missing window is an error that names the label asked for; nothing is built in its place.
  EXPECT_EQ(open_webview_devtools(shell, "gone").error(), "no webview window labelled gone");
}

}  // namespace
}  // namespace zuvor::capture_windows
