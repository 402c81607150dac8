// Start-up decisions that need no display: the window-state label filter,
// the services and their order, the validation switch and the settings of
// the three permanent windows.
#include "app/startup.h"

#include <gtest/gtest.h>

#include "app/permanent_windows.h"
#include "app/webview_guards.h"
#include "support/test_env.h"

namespace zuvor::app {
namespace {

// A label is kept unless it matches. The two overlay kinds match with a suffix too, as in
// "region-overlay-0", but only from the start of the label, so "my-region-overlay" is kept. The
// other names match whole and in their exact case: "debugger" is left out, "debugger-2" and
// "Debugger" are kept.
TEST(WindowStateFilter, PerDisplayOverlaysAndShortLivedWindowsAreLeftOut) {
  struct Case {
    const char* label;
    bool kept;
  };
  const Case cases[] = {
      {"main", true},
      {"camera-overlay", true},
      {"window-picker-3f2a", true},
      {"region-overlay", false},
      {"region-overlay-0", false},
      {"monitor-overlay-2", false},
      {"debugger", false},
      {"recorder-controls", false},
      {"post-capture-hud", false},
      {"capture-launcher", false},
      {"Debugger", true},
      {"debugger-2", true},
      {"my-region-overlay", true},
  };
  for (const Case& c : cases) EXPECT_EQ(window_state_filter(c.label), c.kept) << c.label;
}

// Uses a fresh builder for each call, so two lists never mix, and returns the names as strings of
// their own because the builder is gone once the function returns.
std::vector<std::string> service_names(bool validation_mode) {
  shell::AppBuilder builder;
  add_services(builder, validation_mode);
  std::vector<std::string> names;
  for (const auto& s : builder.services()) names.emplace_back(s->name());
  return names;
}

// Comparing vectors checks the order as well as the names. Outside validation the list is
// "single-instance" followed by the same ten, so a new service has to be added here at its exact
// place.
TEST(Services, AddedInOrderAndSingleInstanceOnlyOutsideValidation) {
  std::vector<std::string> rest{"notification", "deep-link", "opener",    "clipboard-manager", "process",
                                "updater",      "dialog",    "autostart", "global-shortcut",   "window-state"};
  std::vector<std::string> normal{"single-instance"};
  normal.insert(normal.end(), rest.begin(), rest.end());
  EXPECT_EQ(service_names(false), normal);
  EXPECT_EQ(service_names(true), rest);
}

TEST(ValidationMode, SetWheneverTheVariableExistsAsUtf8) {
  const char* name = "ZUVOR_CAPTURE_VALIDATION_MODE";
  {
    // The block ends this override before the loop sets its own values.
    zuvor::testing::ScopedEnv unset(name, std::nullopt);
    EXPECT_FALSE(validation_mode_set());
  }
  for (const char* value : {"", "camera", "anything"}) {
    zuvor::testing::ScopedEnv set(name, std::string(value));
    EXPECT_TRUE(validation_mode_set()) << '"' << value << '"';
  }
  // The variable exists here, but its bytes are not UTF-8, so it counts as not set. The run-event
  // handler's test for ready expects the same of this value.
  zuvor::testing::ScopedEnv invalid(name, std::string("\xff\xfe"));
  EXPECT_FALSE(validation_mode_set());
}

// The main window loads at once, while the other two have defer_load set. All three start hidden,
// so something else has to show them.
TEST(PermanentWindows, SettingsOfTheThreeWindows) {
  shell::WindowConfig main = main_window_config(false);
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main_window_config(true).page, "index.html?validation=blank");
  EXPECT_EQ(main.title, "Zuvor");
  EXPECT_EQ(main.inner_size.width, 900);
  EXPECT_EQ(main.inner_size.height, 600);
  EXPECT_EQ(main.min_inner_size->width, 640);
  EXPECT_FALSE(main.max_inner_size);
  EXPECT_EQ(main.placement, shell::Placement::centered);
  // The joined conditions fail as one: a failure here or in the similar lines below does not say
  // which setting changed.
  EXPECT_TRUE(main.resizable && main.decorations && main.focus);
  EXPECT_FALSE(main.visible || main.transparent || main.always_on_top || main.skip_taskbar);
  // An assertion rather than an expectation, because the next line calls the filter and needs one
  // to be there. That call must answer false, which refuses an outside page.
  ASSERT_TRUE(main.navigation_filter);
  EXPECT_FALSE(main.navigation_filter(shell::parse_navigation_target("https://example.com/")));
  EXPECT_FALSE(main.defer_load);

  shell::WindowConfig camera = camera_overlay_config();
  EXPECT_EQ(camera.page, "index.html#/camera-overlay");
  EXPECT_EQ(camera.title, "Camera overlay");
  EXPECT_EQ(camera.inner_size.width, 148);
  EXPECT_EQ(camera.max_inner_size->height, 524);
  EXPECT_EQ(camera.placement, shell::Placement::at);
  EXPECT_EQ(camera.position.x, 24);
  EXPECT_TRUE(camera.resizable && camera.transparent && camera.always_on_top && camera.skip_taskbar);
  EXPECT_FALSE(camera.visible || camera.decorations || camera.focus);
  EXPECT_EQ(camera.shadow, false);
  // Unlike the main window, the camera overlay has no filter for navigation.
  EXPECT_FALSE(camera.navigation_filter);
  EXPECT_TRUE(camera.defer_load);

  shell::WindowConfig controls = recorder_controls_config();
  EXPECT_EQ(controls.page, "index.html#/recorder-controls");
  EXPECT_EQ(controls.title, "Zuvor Recorder");
  // Minimum and maximum width are both 432, which fixes the width and leaves only the height to
  // vary, up to 1200.
  EXPECT_EQ(controls.min_inner_size->width, 432);
  EXPECT_EQ(controls.max_inner_size->width, 432);
  EXPECT_EQ(controls.max_inner_size->height, 1200);
  EXPECT_FALSE(controls.resizable || controls.visible || controls.decorations || controls.focus);
  EXPECT_EQ(controls.background_throttling, false);
  EXPECT_EQ(controls.placement, shell::Placement::shell_default);
  EXPECT_TRUE(controls.defer_load);
}

}  // namespace
}  // namespace zuvor::app
