// The main window's visibility rules over a window of the test's own: each
// transition from each hidden form, what the window, the record, the tray
// and the pages end up with, failed steps and their rollback, the parking
// threshold, and the window's own close and focus events.
#include "app/main_visibility.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fake_app.h"
#include "support/panic.h"

namespace zuvor::app {
namespace {

using shell::MonitorArea;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using testing::FakeApp;
using testing::FakeWindow;

// The position the code under test parks at, taken from its own constant so that the rows follow
// it.
const PhysicalPosition kParked = kParkingPosition;
// Equal to the position a FakeWindow starts with; the close test relies on that, as it compares
// with this without setting a position first.
const PhysicalPosition kHome{100, 80};
// Differs from both the start and the parking position, so a window found here can only have been
// put back from the saved position.
const PhysicalPosition kSaved{300, 200};

// The tray's line stands before the event, and the comparison is exact, so telling the pages first
// would fail the rows.
const std::vector<std::string> kToldVisible = {"tray: visible true",
                                               R"(event: zuvor:main-window-visibility {"visible":true})"};
const std::vector<std::string> kToldNotVisible = {"tray: visible false",
                                                  R"(event: zuvor:main-window-visibility {"visible":false})"};
const std::vector<std::string> kToldNothing = {};

// The part of the window that a row sets and checks. The defaults describe an ordinary shown
// window, so a row spells out its fields up to the last one that differs.
struct WindowState {
  bool visible = true;
  PhysicalPosition position = kHome;
  bool click_through = false;
  bool minimized = false;
};

using Operation = std::function<Result<bool>(shell::App&)>;

// These wrappers give operations with different arguments one signature, so that a table row can
// name any of them.
Result<bool> show(shell::App& app) { return show_main_window(app, true); }
Result<bool> show_unfocused(shell::App& app) { return show_main_window(app, false); }
Result<bool> hide_by_user(shell::App& app) { return hide_main_window(app, MainHiddenMode::hidden_by_user); }
Result<bool> hide_for_recording(shell::App& app) { return hide_main_window(app, MainHiddenMode::hidden_for_recording); }
// The answer tells whether the window counts as visible, not whether the call worked: the rows
// expect false for parked, hidden and minimized windows.
Result<bool> prepare(shell::App& app) { return prepare_main_window_for_recording(app); }
Result<bool> visible_for_recording(shell::App& app) { return is_main_window_visible_for_recording(app); }
Result<bool> park(shell::App& app) { return park_main_window(app); }
Result<bool> set_visible(shell::App& app) { return set_main_window_visible(app, true); }
Result<bool> set_hidden(shell::App& app) { return set_main_window_visible(app, false); }

// One transition: the state before, the operation, and all that should hold afterwards. The
// members with defaults come last, so most rows can leave them out.
struct Case {
  const char* name;
  MainHiddenData before;
  WindowState window;
  Operation operation;
  // Either the expected value or the full error text; comparing whole results pins the wording of
  // the messages too.
  Result<bool> answer;
  // For a failed operation this repeats `before`, since the record must not move when a step was
  // refused.
  MainHiddenData after;
  WindowState window_after;
  std::vector<std::string> told;  // the tray's record and the pages' events, in order
  // Planned refusals by operation name. With {{"show_without_focus", 1}, {"hide", 1}} the show
  // fails and so does the hide that should undo it; with a single entry the rollback is left free
  // to succeed.
  std::map<std::string, int> failures = {};
  bool tray_recording = false;
  // Full area first, then the work area, which recentring uses. For the work area {1920, 40, 2560,
  // 1400} and a 2400 by 1600 window, x is 1920 + (2560 - 2400) / 2 = 2000, while the height does
  // not fit and y stays at the edge, 40.
  std::optional<MonitorArea> monitor = MonitorArea{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};
  // With the default monitor this size is centred at (1920 - 900) / 2 = 510 and (1080 - 600) / 2 =
  // 240, the position the recentring row expects.
  PhysicalSize size{900, 600};
};

const MainHiddenData kVisible{};
// Carries no saved position, so a show from this record that finds the window at the parking
// position has to recentre it.
const MainHiddenData kHiddenByUser{MainHiddenMode::hidden_by_user, std::nullopt};
const MainHiddenData kHiddenForRecording{MainHiddenMode::hidden_for_recording, std::nullopt};
// A function rather than a constant because the rows differ in the position the window should
// return to.
MainHiddenData parked_from(PhysicalPosition saved) { return {MainHiddenMode::parked, saved}; }

const WindowState kShown{};
// Hidden but still at its usual place. A window that was parked before it was hidden keeps the
// parking position, and those rows write that out.
const WindowState kHidden{false, kHome};
// To the system a parked window is visible: it stands far off the screen and lets clicks pass
// through.
const WindowState kParkedWindow{true, kParked, true};

// Builds the table anew on each call: once for the number of tests and again in every test for its
// row. Tests are known by their index, so a row inserted in the middle renumbers those after it.
std::vector<Case> cases() {
  return {
      {"show brings a parked window back to where it stood",
       parked_from(kSaved),
       kParkedWindow,
       show,
       true,
       kVisible,
       {true, kSaved},
       kToldVisible},
      {"a window parked, then hidden by the user, comes back in the middle of the work area",
       kHiddenByUser,
       {false, kParked, true},
       show,
       true,
       kVisible,
       {true, {510, 240}},
       kToldVisible},
      {"in the middle of a primary monitor beside the origin, at its edge where the window is larger",
       kHiddenByUser,
       {false, kParked},
       show,
       true,
       kVisible,
       {true, {2000, 40}},
       kToldVisible,
       {},
       false,
       MonitorArea{{1920, 0, 2560, 1440}, {1920, 40, 2560, 1400}, 1},
       PhysicalSize{2400, 1600}},
      {"without a primary monitor a window at the parking position stays hidden",
       kHiddenByUser,
       {false, kParked},
       show,
       fail("recenter main window failed: primary monitor not found"),
       kHiddenByUser,
       {false, kParked},
       kToldNothing,
       {},
       false,
       std::nullopt},
      {"a shown window is shown again and the pages hear it again", kVisible, kShown, show, true, kVisible, kShown,
       kToldVisible},
      {"a window shown by the system but recorded hidden by the user is shown", kHiddenByUser, kShown, show_unfocused,
       true, kVisible, kShown, kToldVisible},
      {"hidden by the user", kVisible, kShown, hide_by_user, false, kHiddenByUser, kHidden, kToldNotVisible},
      {"hidden by the user while the tray shows a recording, it is parked instead",
       kVisible,
       kShown,
       hide_by_user,
       false,
       parked_from(kHome),
       kParkedWindow,
       kToldNotVisible,
       {},
       true},
      {"hiding drops the position a parked window had",
       parked_from(kSaved),
       kParkedWindow,
       hide_for_recording,
       false,
       kHiddenForRecording,
       {false, kParked, true},
       kToldNotVisible},
      {"a hide that fails changes nothing",
       kVisible,
       kShown,
       hide_by_user,
       fail("hide main window failed: hide refused"),
       kVisible,
       kShown,
       kToldNothing,
       {{"hide", 1}}},
      {"a window hidden for a recording is parked before it starts", kHiddenForRecording, kHidden, prepare, false,
       parked_from(kHome), kParkedWindow, kToldNotVisible},
      {"a shown window is left as it is and counts as visible", kVisible, kShown, prepare, true, kVisible, kShown,
       kToldNothing},
      {"a minimized window is left as it is and does not count as visible",
       kVisible,
       {true, kHome, false, true},
       prepare,
       false,
       kVisible,
       {true, kHome, false, true},
       kToldNothing},
      {"a parked window is left where it is", parked_from(kSaved), kParkedWindow, prepare, false, parked_from(kSaved),
       kParkedWindow, kToldNothing},
      {"a window hidden by the user is left hidden", kHiddenByUser, kHidden, prepare, false, kHiddenByUser, kHidden,
       kToldNothing},
      {"a window the system reports hidden is not visible", kVisible, kHidden, visible_for_recording, false, kVisible,
       kHidden, kToldNothing},
      {"parking a window at the parking position keeps the position saved first", parked_from(kSaved), kParkedWindow,
       park, false, parked_from(kSaved), kParkedWindow, kToldNotVisible},
      {"a show that fails after the position was restored parks the window again",
       parked_from(kSaved),
       kParkedWindow,
       show,
       fail("show main window failed: show_without_focus refused"),
       parked_from(kSaved),
       kParkedWindow,
       kToldNothing,
       {{"show_without_focus", 1}}},
      {"a rollback that fails too is named after the first failure",
       kHiddenByUser,
       kHidden,
       show,
       fail("show main window failed: show_without_focus refused; visibility rollback failed: hide main window "
            "failed: hide refused"),
       kHiddenByUser,
       kHidden,
       kToldNothing,
       {{"show_without_focus", 1}, {"hide", 1}}},
      {"a minimized window whose show fails is minimized again",
       kVisible,
       {true, kHome, false, true},
       show,
       fail("focus main window failed: set_focus refused"),
       kVisible,
       {true, kHome, false, true},
       kToldNothing,
       {{"set_focus", 1}}},
      {"a shown window whose show fails is left shown",
       kVisible,
       kShown,
       show,
       fail("unminimize main window failed: unminimize refused"),
       kVisible,
       kShown,
       kToldNothing,
       {{"unminimize", 1}}},
      {"a position that cannot be read fails the show",
       kHiddenByUser,
       kHidden,
       show,
       fail("read position of main window failed: outer_position refused"),
       kHiddenByUser,
       kHidden,
       kToldNothing,
       {{"outer_position", 1}}},
      {"a saved position that cannot be restored fails the show",
       parked_from(kSaved),
       kParkedWindow,
       show,
       fail("restore position of main window failed: set_outer_position refused"),
       parked_from(kSaved),
       kParkedWindow,
       kToldNothing,
       {{"set_outer_position", 1}}},
      {"a size that cannot be read fails the recentring",
       kHiddenByUser,
       {false, kParked},
       show,
       fail("read size of main window failed: inner_size refused"),
       kHiddenByUser,
       {false, kParked},
       kToldNothing,
       {{"inner_size", 1}}},
      {"a primary monitor that cannot be read fails the recentring",
       kHiddenByUser,
       {false, kParked},
       show,
       fail("read primary monitor for main window failed: primary_monitor refused"),
       kHiddenByUser,
       {false, kParked},
       kToldNothing,
       {{"primary_monitor", 1}}},
      {"mouse input that cannot be restored fails the show",
       parked_from(kSaved),
       kParkedWindow,
       show,
       fail("restore hit testing for main window failed: set_click_through refused"),
       parked_from(kSaved),
       kParkedWindow,
       kToldNothing,
       {{"set_click_through", 1}}},
      {"a park that cannot move the window leaves it where it was",
       kHiddenForRecording,
       kHidden,
       prepare,
       fail("park main window failed: set_outer_position refused"),
       kHiddenForRecording,
       kHidden,
       kToldNothing,
       {{"set_outer_position", 1}}},
      {"a park that cannot make clicks pass through puts the window back",
       kHiddenForRecording,
       kHidden,
       prepare,
       fail("disable hit testing for main window failed: set_click_through refused"),
       kHiddenForRecording,
       kHidden,
       kToldNothing,
       {{"set_click_through", 1}}},
      {"a park that cannot show the window puts it back",
       kHiddenForRecording,
       kHidden,
       prepare,
       fail("show parked main window failed: show_without_focus refused"),
       kHiddenForRecording,
       kHidden,
       kToldNothing,
       {{"show_without_focus", 1}}},
      {"the page's hide is a hide for a recording", kVisible, kShown, set_hidden, false, kHiddenForRecording, kHidden,
       kToldNotVisible},
      {"the page's show", kHiddenForRecording, kHidden, set_visible, true, kVisible, kShown, kToldVisible},
  };
}

// What the tray and the pages were told, in order.
std::vector<std::string> told(const FakeApp& app) {
  // Drops the "window:" lines, so a row checks who was told and in which order without fixing the
  // window steps in between.
  std::vector<std::string> lines;
  for (auto& line : app.log.lines()) {
    if (line.starts_with("tray:") || line.starts_with("event:")) lines.push_back(line);
  }
  return lines;
}

// The parameter is an index into cases(), not the row itself; the row's name reaches a failure
// message through SCOPED_TRACE.
class VisibilityTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(VisibilityTable, Transition) {
  // Copied, because the vector it comes from is a temporary that is gone after this line.
  const Case c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  FakeApp app;
  FakeWindow& main = app.main();
  // The fields are set directly, past the window's operations, so this set-up neither writes log
  // lines nor uses up planned failures.
  main.visible = c.window.visible;
  main.position = c.window.position;
  main.click_through = c.window.click_through;
  main.minimized = c.window.minimized;
  main.monitor = c.monitor;
  main.size = c.size;
  main.failures = c.failures;
  app.tray->recording = c.tray_recording;
  // Writes the record alone and does not move the window, so a row can begin with a record and a
  // window that disagree.
  ASSERT_TRUE(set_main_hidden_state(app, c.before));
  app.log.clear();

  // The state checks below come after this line because the operation runs here.
  EXPECT_EQ(c.operation(app), c.answer);

  EXPECT_EQ(get_main_hidden_state(app), Result<MainHiddenData>(c.after));
  // Read from the fields rather than through outer_position(), which could still refuse if a
  // planned failure was left over.
  EXPECT_EQ(main.visible, c.window_after.visible);
  EXPECT_EQ(main.position, c.window_after.position);
  EXPECT_EQ(main.click_through, c.window_after.click_through);
  EXPECT_EQ(main.minimized, c.window_after.minimized);
  // The tray hears of it before the pages.
  EXPECT_EQ(told(app), c.told);
}

// The range excludes its end, so the indices run from 0 to the size less one and new rows are
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(MainWindow, VisibilityTable, ::testing::Range<std::size_t>(0, cases().size()));

TEST(MainWindowShow, WithAndWithoutFocusInTheOrderOfItsSteps) {
  FakeApp app;
  FakeWindow& main = app.main();
  main.visible = false;
  ASSERT_TRUE(set_main_hidden_state(app, parked_from(kSaved)));
  app.log.clear();
  ASSERT_EQ(show_main_window(app, true), Result<bool>(true));
  // The window is moved back before it is shown, and focus comes last. The exact comparison also
  // pins that mouse input is restored twice, before and after the show.
  EXPECT_EQ(app.log.lines("window:"),
            (std::vector<std::string>{"window: set_outer_position 300,200", "window: set_click_through false",
                                      "window: unminimize", "window: show_without_focus",
                                      "window: set_click_through false", "window: set_focus"}));
  app.log.clear();
  // The first show gave the window the focus; without this reset the check below could not tell
  // whether the second one did.
  main.focused = false;
  ASSERT_EQ(show_main_window(app, false), Result<bool>(true));
  EXPECT_FALSE(main.focused);
  EXPECT_EQ(app.log.lines("window: set_focus"), std::vector<std::string>{});
}

TEST(MainWindowShow, EveryOperationNeedsTheMainWindow) {
  FakeApp app;
  // No window exists yet, and with this set none can be built on demand, so every operation has to
  // report it as missing.
  app.refuse_windows = true;
  const Result<bool> missing = fail("main window not found");
  for (const Operation& operation : {Operation(show), Operation(hide_by_user), Operation(park), Operation(prepare),
                                     Operation(visible_for_recording), Operation(set_visible), Operation(set_hidden)}) {
    EXPECT_EQ(operation(app), missing);
  }
  // The record still has its first value: an operation that finds no window must not record a hide
  // or a park.
  EXPECT_EQ(get_main_hidden_state(app), Result<MainHiddenData>(kVisible));
}

TEST(MainWindowState, APoisonedLockFailsTheReadsAndWritesAndAnswersFalse) {
  FakeApp app;
  // Builds the window beforehand, so that the errors below come from the lock and not from a
  // missing window.
  app.main();
  ASSERT_TRUE(set_main_hidden_state(app, parked_from(kSaved)));
  // Both answer true while the lock is sound; that makes the false answers further down
  // meaningful, as the record itself stays parked.
  EXPECT_TRUE(is_main_parked(app));
  EXPECT_TRUE(is_main_hidden_or_parked(app));
  auto* state = app.state<MainHiddenState>();
  // An exception that leaves the callback while the lock is held poisons it, and is passed on to
  // the caller as well.
  EXPECT_THROW((void)state->data.with_lock([](MainHiddenData&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  const std::string poisoned = "main visibility state lock poisoned";
  EXPECT_EQ(get_main_hidden_state(app), Result<MainHiddenData>(fail(poisoned)));
  EXPECT_EQ(set_main_hidden_state(app, kVisible), Status(fail(poisoned)));
  // These return a plain bool and have no room for an error, so an unreadable record counts as not
  // parked and not hidden.
  EXPECT_FALSE(is_main_parked(app));
  EXPECT_FALSE(is_main_hidden(app));
  EXPECT_FALSE(is_main_hidden_or_parked(app));
  EXPECT_EQ(show_main_window(app, true), Result<bool>(fail(poisoned)));
  EXPECT_EQ(is_main_window_visible(app), Result<bool>(fail(poisoned)));
}

TEST(MainWindowState, MissingStateIsAProgrammingErrorNamingTheType) {
  FakeApp app;
  // A null pointer managed for the same type leaves the lookup without a usable record, although
  // the constructor had registered one.
  app.manage(std::shared_ptr<MainHiddenState>());
  try {
    (void)get_main_hidden_state(app);
    // Reached when nothing was thrown. An exception of another type is not caught here and fails
    // the test by itself.
    FAIL() << "no panic";
  } catch (const PanicError& e) {
    EXPECT_NE(std::string(e.what()).find("MainHiddenState"), std::string::npos) << e.what();
  }
}

TEST(ParkingPosition, BothCoordinatesAtOrBelowTheThreshold) {
  struct Row {
    PhysicalPosition position;
    bool parked;
  };
  // The threshold is -16000 and belongs to the parked side. At -15999 in one coordinate the
  // position does not count as parked, however low the other one is.
  for (const Row& row : {Row{{-32000, -32000}, true}, Row{{-16000, -16000}, true}, Row{{-15999, -32000}, false},
                         Row{{-32000, -15999}, false}, Row{{0, 0}, false}, Row{{-16001, -20000}, true}}) {
    EXPECT_EQ(is_parking_position(row.position), row.parked) << row.position.x << "," << row.position.y;
  }
}

TEST(MainWindowEvents, CloseHidesTheWindowOrParksItDuringARecording) {
  for (bool recording : {false, true}) {
    FakeApp app;
    FakeWindow& main = app.main();
    main.visible = true;
    app.tray->recording = recording;
    // The event goes through the handler installed on the window, so this covers the wiring as
    // well as the rule.
    shell::WindowEvent event = main.fire(shell::WindowEventKind::close_requested);
    EXPECT_TRUE(event.prevent_close);
    EXPECT_EQ(get_main_hidden_state(app)->mode, recording ? MainHiddenMode::parked : MainHiddenMode::hidden_by_user);
    // During a recording the window stays visible to the system because it is parked; without one
    // it is really hidden.
    EXPECT_EQ(main.visible, recording);
    EXPECT_EQ(main.position, recording ? kParked : kHome);
  }
  // A hide that fails still keeps the window.
  FakeApp app;
  FakeWindow& main = app.main();
  main.visible = true;
  // The close is still prevented though the hide fails: the window stays on the screen and the
  // record stays visible, so the two agree.
  main.failures = {{"hide", 1}};
  EXPECT_TRUE(main.fire(shell::WindowEventKind::close_requested).prevent_close);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(get_main_hidden_state(app)->mode, MainHiddenMode::visible);
}

TEST(MainWindowEvents, FocusBringsAParkedWindowBackAndAlwaysTellsTheTray) {
  FakeApp app;
  FakeWindow& main = app.main();
  main.visible = true;
  main.position = kParked;
  main.click_through = true;
  // Record and window are both set by hand to the parked form, which avoids the log lines and
  // events of a real park.
  ASSERT_TRUE(set_main_hidden_state(app, parked_from(kSaved)));
  app.log.clear();
  main.fire(shell::WindowEventKind::focused);
  EXPECT_EQ(main.position, kSaved);
  EXPECT_FALSE(main.click_through);
  EXPECT_EQ(get_main_hidden_state(app), Result<MainHiddenData>(kVisible));
  EXPECT_EQ(app.log.lines("window: set_focus"), std::vector<std::string>{});  // it has the focus
  // Two tray lines are expected: one with the event from showing the window, and one more from the
  // focus handler itself, which comes last.
  std::vector<std::string> expected = kToldVisible;
  expected.push_back("tray: visible true");
  EXPECT_EQ(told(app), expected);

  // Not parked: only the tray hears of it.
  app.log.clear();
  main.fire(shell::WindowEventKind::focused);
  // The whole log is compared here, so a window step or an event to the pages would fail the check
  // as well.
  EXPECT_EQ(app.log.lines(), std::vector<std::string>{"tray: visible true"});

  // A restore that fails leaves the tray untold.
  ASSERT_TRUE(set_main_hidden_state(app, parked_from(kSaved)));
  // Refuses the first step of the restore. The window has to stay recorded as parked, so that a
  // later focus can try again.
  main.failures = {{"set_outer_position", 1}};
  app.log.clear();
  main.fire(shell::WindowEventKind::focused);
  EXPECT_EQ(app.log.lines("tray:"), std::vector<std::string>{});
  EXPECT_TRUE(is_main_parked(app));
}

TEST(UnparkBeforeExit, PutsAParkedWindowBackWithoutTellingAnyone) {
  struct Row {
    const char* name;
    MainHiddenData state;
    PhysicalPosition after;
    bool click_through_after;
  };
  // The rows part two decisions: the record decides whether anything is done, and the saved
  // position whether the window moves. Parked without a position, the window just takes clicks
  // again; hidden for a recording, it is left alone even at the parking position.
  for (const Row& row : {Row{"parked with a saved position", parked_from(kSaved), kSaved, false},
                         Row{"parked without one", {MainHiddenMode::parked, std::nullopt}, kParked, false},
                         Row{"hidden for a recording", kHiddenForRecording, kParked, true}}) {
    SCOPED_TRACE(row.name);
    FakeApp app;
    FakeWindow& main = app.main();
    main.visible = true;
    main.position = kParked;
    main.click_through = true;
    ASSERT_TRUE(set_main_hidden_state(app, row.state));
    app.log.clear();
    unpark_main_before_exit(app);
    EXPECT_EQ(main.position, row.after);
    EXPECT_EQ(main.click_through, row.click_through_after);
    EXPECT_TRUE(main.visible);
    // The record still says what it said before, although the window has moved; this step changes
    // the window alone.
    EXPECT_EQ(get_main_hidden_state(app), Result<MainHiddenData>(row.state));
    EXPECT_EQ(app.log.lines("tray:"), std::vector<std::string>{});
    EXPECT_EQ(app.log.lines("event:"), std::vector<std::string>{});
  }
  // Failures are ignored; a main window that is gone is not built again.
  FakeApp app;
  // The record says parked while no window was ever built, so the null check below shows that the
  // call did not create one.
  ASSERT_TRUE(set_main_hidden_state(app, parked_from(kSaved)));
  unpark_main_before_exit(app);
  EXPECT_EQ(app.window("main"), nullptr);
  FakeWindow& main = app.main();
  // Both steps are refused while the record is still parked. Nothing is compared afterwards: the
  // test passes if the call returns without throwing.
  main.failures = {{"set_outer_position", 1}, {"set_click_through", 1}};
  unpark_main_before_exit(app);
}

}  // namespace
}  // namespace zuvor::app
