// The selection overlays over a fake shell: one overlay per monitor at its
// logical geometry with the query the pages read, the rounding of that
// query, the labels, the skipped monitors, the display filter and the
// failure texts.
#include <gtest/gtest.h>

#include <memory>

#include "capture_windows/overlays.h"
#include "fake_shell.h"

namespace zuvor::capture_windows {
namespace {

using testing::FakeShell;
using testing::shell_monitor;

EngineMonitorLister engine(std::vector<EngineMonitor> list) {
  return [list] { return Result<std::vector<EngineMonitor>>(list); };
}

EngineMonitorLister engine_fails(std::string text) {
  return [text] { return Result<std::vector<EngineMonitor>>(fail(text)); };
}

// The two-monitor desk: a 2560x1440 primary at 125 % and a 1920x1080 one at
// 100 % to its right.
FakeShell two_monitor_desk() {
  FakeShell shell;
  shell.monitors = {shell_monitor(0, 0, 2560, 1440, 1.25), shell_monitor(2560, 0, 1920, 1080, 1)};
  return shell;
}

TEST(RegionSelection, OpensOneOverlayPerMonitorAtItsLogicalGeometry) {
  FakeShell shell = two_monitor_desk();
  ASSERT_TRUE(begin_region_selection(shell, engine({}), std::nullopt, false));

  auto& first = shell.at("region-overlay-0");
  EXPECT_EQ(first.settings.url,
            "index.html?overlay=region&monitorX=0&monitorY=0&monitorW=2048&monitorH=1152&scale=1.25&confirm=0");
  EXPECT_EQ(first.settings.title, "Zuvor region selector");
  // Placed, sized, left out of captures, shown and then focused, in that order.
  EXPECT_EQ(shell.of("region-overlay-0"),
            (std::vector<std::string>{"position 0,0", "size 2048x1152", "exclude", "show", "focus"}));
  EXPECT_TRUE(first.settings.focused);

  auto& second = shell.at("region-overlay-1");
  EXPECT_EQ(second.settings.url,
            "index.html?overlay=region&monitorX=2560&monitorY=0&monitorW=1920&monitorH=1080&scale=1&confirm=0");
  EXPECT_EQ(shell.of("region-overlay-1"),
            (std::vector<std::string>{"position 2560,0", "size 1920x1080", "exclude", "show"}));
  EXPECT_FALSE(second.settings.focused);

  for (auto* s : {&first.settings, &second.settings}) {
    EXPECT_FALSE(s->visible);
    EXPECT_FALSE(s->resizable);
    EXPECT_TRUE(s->transparent);
    EXPECT_FALSE(s->decorations);
    EXPECT_TRUE(s->always_on_top);
    EXPECT_TRUE(s->skip_taskbar);
    EXPECT_FALSE(s->shadow);
    EXPECT_TRUE(s->accept_first_mouse);
    EXPECT_FALSE(s->visible_on_all_workspaces);
    EXPECT_FALSE(s->inner_size);
  }
}

TEST(RegionSelection, EachOverlayPaintsTheStillOfItsMonitorBeforeItShows) {
  FakeShell shell = two_monitor_desk();
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{1920} * 1080 * 4, 7);
  // The second monitor's still, and one of a monitor no overlay covers.
  const std::vector<Backdrop> stills{{{2560, 0, 1920, 1080}, pixels}, {{0, 0, 1280, 1024}, pixels}};
  ASSERT_TRUE(begin_region_selection(shell, engine({}), std::nullopt, true, stills));
  EXPECT_EQ(shell.of("region-overlay-1"), (std::vector<std::string>{"position 2560,0", "size 1920x1080", "exclude",
                                                                    "backdrop 1920x1080+2560+0", "show"}));
  EXPECT_EQ(shell.at("region-overlay-1").backdrops.front().rgba, pixels);
  // No still of its own monitor: the overlay opens over the live screen.
  EXPECT_TRUE(shell.at("region-overlay-0").backdrops.empty());
}

TEST(RegionSelection, QueryRoundsHalvesAwayFromZeroWhileThePlacementStaysExact) {
  struct Case {
    ShellMonitor m;
    bool confirm;
    std::string query;
    std::string position;
  };
  const std::vector<Case> cases{
      // Left of the primary: negative, with a minus sign.
      {shell_monitor(-1920, 0, 1920, 1080, 1), false,
       "monitorX=-1920&monitorY=0&monitorW=1920&monitorH=1080&scale=1&confirm=0", "position -1920,0"},
      // 5 / 2 = 2.5 is written 3; the window goes to 2.5.
      {shell_monitor(5, -5, 1001, 3, 2), true, "monitorX=3&monitorY=-3&monitorW=501&monitorH=2&scale=2&confirm=1",
       "position 2.5,-2.5"},
      {shell_monitor(0, 0, 2880, 1620, 1.5), false,
       "monitorX=0&monitorY=0&monitorW=1920&monitorH=1080&scale=1.5&confirm=0", "position 0,0"},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.monitors = {c.m};
    ASSERT_TRUE(begin_region_selection(shell, engine({}), std::nullopt, c.confirm));
    EXPECT_EQ(shell.at("region-overlay-0").settings.url, "index.html?overlay=region&" + c.query);
    EXPECT_EQ(shell.of("region-overlay-0").front(), c.position);
  }
}

TEST(RegionSelection, MonitorsWithoutAUsableScaleAreSkippedWithTheirIndex) {
  FakeShell shell;
  shell.monitors = {shell_monitor(0, 0, 100, 100, 0), shell_monitor(100, 0, 100, 100, 1),
                    shell_monitor(200, 0, 100, 100, -1)};
  ASSERT_TRUE(begin_region_selection(shell, engine({}), std::nullopt, false));
  EXPECT_EQ(shell.log, (std::vector<std::string>{"build region-overlay-1", "region-overlay-1 position 100,0",
                                                 "region-overlay-1 size 100x100", "region-overlay-1 exclude",
                                                 "region-overlay-1 show"}));
  // Index 0 was skipped: nobody takes the focus.
  EXPECT_FALSE(shell.at("region-overlay-1").settings.focused);

  FakeShell all_skipped;
  all_skipped.monitors = {shell_monitor(0, 0, 100, 100, 0)};
  EXPECT_TRUE(begin_region_selection(all_skipped, engine({}), std::nullopt, false));
  EXPECT_TRUE(all_skipped.all.empty());
}

TEST(RegionSelection, ADisplayIdKeepsTheMonitorsAtItsLogicalCorner) {
  FakeShell shell = two_monitor_desk();
  const auto listed = engine({{11, 0, 0, 2048, 1152}, {22, 2560, 0, 1920, 1080}, {33, 9999, 0, 10, 10}});
  ASSERT_TRUE(begin_region_selection(shell, listed, 22, true));
  ASSERT_EQ(shell.all.size(), 1u);
  // Labels count within the shorter list.
  EXPECT_EQ(shell.at("region-overlay-0").settings.url,
            "index.html?overlay=region&monitorX=2560&monitorY=0&monitorW=1920&monitorH=1080&scale=1&confirm=1");

  EXPECT_EQ(begin_region_selection(shell, listed, 7, false).error(), "display_id 7 not found");
  EXPECT_EQ(begin_region_selection(shell, listed, 33, false).error(), "no monitors matched display_id");
  EXPECT_EQ(begin_region_selection(shell, engine_fails("no display found"), 22, false).error(), "no display found");
  // Without a display id the engine is never asked.
  shell.run_closes();
  EXPECT_TRUE(begin_region_selection(shell, engine_fails("no display found"), std::nullopt, false));
}

TEST(RegionSelection, FailuresNameTheStepAndTheOverlay) {
  struct Case {
    std::string refuse;
    std::string text;
  };
  for (const Case& c :
       std::vector<Case>{{"region-overlay-1 build", "build overlay region-overlay-1: build refused"},
                         {"region-overlay-1 position", "set_position region-overlay-1: position refused"},
                         {"region-overlay-1 size", "set_size region-overlay-1: size refused"},
                         {"region-overlay-1 show", "show region-overlay-1: show refused"}}) {
    FakeShell shell = two_monitor_desk();
    shell.refuse.insert(c.refuse);
    EXPECT_EQ(begin_region_selection(shell, engine({}), std::nullopt, false).error(), c.text);
    // The first overlay stays; nothing is rolled back.
    EXPECT_TRUE(shell.at("region-overlay-0").visible);
  }
  FakeShell focus_refused = two_monitor_desk();
  focus_refused.refuse.insert("focus");
  EXPECT_TRUE(begin_region_selection(focus_refused, engine({}), std::nullopt, false));

  FakeShell none;
  EXPECT_EQ(begin_region_selection(none, engine({}), std::nullopt, false).error(), "no monitors available");
  none.monitors_error = "display gone";
  EXPECT_EQ(begin_region_selection(none, engine({}), std::nullopt, false).error(), "available_monitors: display gone");
}

TEST(RegionSelection, ANewSelectionClosesTheEarlierOverlaysFirst) {
  FakeShell shell = two_monitor_desk();
  ASSERT_TRUE(begin_region_selection(shell, engine({}), std::nullopt, false));
  shell.log.clear();
  // The earlier overlays still hold their labels until the loop's turn:
  // the new build of the same label is refused and reported.
  EXPECT_EQ(begin_region_selection(shell, engine({}), std::nullopt, false).error(),
            "build overlay region-overlay-0: a window with this label exists");
  EXPECT_EQ(shell.log, (std::vector<std::string>{"region-overlay-0 close", "region-overlay-1 close"}));
  shell.run_closes();
  EXPECT_TRUE(begin_region_selection(shell, engine({}), std::nullopt, false));
}

// The overlay kept ready at start-up: built once, hidden, left out of
// captures before it ever shows; each selection shows that same window over
// its own still and hands its page the query a fresh overlay would have;
// the other monitors still get fresh overlays, and closing keeps it.
TEST(RegionSelection, TheKeptOverlayServesTheFirstMonitorOfEverySelection) {
  FakeShell shell = two_monitor_desk();
  ASSERT_TRUE(prepare_region_overlay(shell));
  ASSERT_TRUE(prepare_region_overlay(shell));  // once only
  auto& kept = shell.at("region-overlay-0");
  EXPECT_EQ(kept.settings.url, "index.html?overlay=region&standby=1");
  EXPECT_EQ(shell.of("region-overlay-0"), (std::vector<std::string>{"backdrop 1x1+0+0", "exclude", "keep"}));
  EXPECT_FALSE(kept.visible);

  auto still = [](std::uint8_t shade) {
    return Backdrop{{0, 0, 2560, 1440},
                    std::make_shared<const std::vector<std::uint8_t>>(std::size_t{2560} * 1440 * 4, shade)};
  };
  std::uint64_t first_selection = 0;
  for (std::uint8_t shade : {std::uint8_t{10}, std::uint8_t{200}}) {
    SCOPED_TRACE(int(shade));
    shell.log.clear();
    shell.events.clear();
    ASSERT_TRUE(begin_region_selection(shell, engine({}), std::nullopt, shade == 200, {still(shade)}));
    EXPECT_EQ(&shell.at("region-overlay-0"), &kept);
    EXPECT_EQ(shell.of("region-overlay-0"), (std::vector<std::string>{"close", "position 0,0", "size 2048x1152",
                                                                      "backdrop 2560x1440+0+0", "show", "focus"}));
    EXPECT_EQ(kept.backdrops.back().rgba->front(), shade) << "the overlay shows an earlier still";
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].first, kRegionOverlayArmEvent);
    EXPECT_EQ(shell.events[0].second["search"],
              std::string("?overlay=region&monitorX=0&monitorY=0&monitorW=2048&monitorH=1152&scale=1.25&confirm=") +
                  (shade == 200 ? "1" : "0"));
    const std::uint64_t selection = shell.events[0].second["selection"].get<std::uint64_t>();
    if (shade == 200) EXPECT_EQ(selection, first_selection + 1) << "each selection has its own number";
    first_selection = selection;
    // A page that reports ready while the overlay is up hears the same
    // selection again; once hidden, nothing.
    rearm_region_overlay(shell);
    ASSERT_EQ(shell.events.size(), 2u);
    EXPECT_EQ(shell.events[1], shell.events[0]);
    EXPECT_TRUE(kept.visible);
    // The second monitor's overlay is made for the selection, as before.
    EXPECT_EQ(shell.of("region-overlay-1").front(), "position 2560,0");
    shell.run_closes();
    close_windows_with_prefix(shell, kRegionOverlayPrefix);
    shell.run_closes();
    EXPECT_FALSE(kept.visible);
    rearm_region_overlay(shell);
    EXPECT_EQ(shell.events.size(), 2u);
    EXPECT_EQ(shell.window("region-overlay-1"), nullptr);
    ASSERT_NE(shell.window("region-overlay-0"), nullptr);
  }
}

TEST(CloseWindowsWithPrefix, ClosesThePrefixAndItsHyphenatedLabelsOnly) {
  FakeShell shell;
  for (const char* label :
       {"region-overlay", "region-overlay-3", "region-overlayx", "region-overlay2", "main", "monitor-overlay-0"}) {
    (void)shell.build(WindowSettings{.label = label});
  }
  close_windows_with_prefix(shell, kRegionOverlayPrefix);
  shell.run_closes();
  std::vector<std::string> left;
  for (auto& [label, w] : shell.all) left.push_back(label);
  EXPECT_EQ(left, (std::vector<std::string>{"main", "monitor-overlay-0", "region-overlay2", "region-overlayx"}));
  FakeShell empty;
  close_windows_with_prefix(empty, kMonitorOverlayPrefix);  // nothing to close is fine
}

TEST(MonitorSelection, OneOverlayPerEngineDisplayWithItsIndexAndCount) {
  FakeShell shell = two_monitor_desk();
  const auto listed = engine({{11, 0, 0, 2048, 1152}, {22, 2560, 0, 1920, 1080}, {33, -800, 0, 800, 600}});
  ASSERT_TRUE(begin_monitor_selection(shell, listed, "rec"));
  EXPECT_EQ(shell.at("monitor-overlay-0").settings.url, "index.html?overlay=monitor&id=11&index=1&count=3&purpose=rec");
  EXPECT_EQ(shell.at("monitor-overlay-2").settings.url, "index.html?overlay=monitor&id=33&index=3&count=3&purpose=rec");
  EXPECT_EQ(shell.at("monitor-overlay-0").settings.title, "Zuvor monitor picker");
  // From the shell's monitor when one is at the display's corner, unrounded;
  // else the engine's own rectangle. Monitor overlays stay capturable.
  EXPECT_EQ(shell.of("monitor-overlay-0"),
            (std::vector<std::string>{"position 0,0", "size 2048x1152", "show", "focus"}));
  EXPECT_EQ(shell.of("monitor-overlay-2"), (std::vector<std::string>{"position -800,0", "size 800x600", "show"}));
}

TEST(MonitorSelection, PurposesAndFailures) {
  for (auto [purpose, mapped] : std::vector<std::pair<std::string, std::string>>{
           {"rec", "rec"}, {"region", "region"}, {"REC", "shot"}, {"video", "shot"}, {"", "shot"}}) {
    EXPECT_EQ(monitor_overlay_url(1, 1, 1, purpose),
              "index.html?overlay=monitor&id=1&index=1&count=1&purpose=" + mapped);
  }
  FakeShell shell = two_monitor_desk();
  EXPECT_EQ(begin_monitor_selection(shell, engine_fails("no display found"), "rec").error(), "no display found");
  EXPECT_EQ(begin_monitor_selection(shell, engine({}), "rec").error(), "no monitors available");
  shell.monitors_error = "gone";
  // The engine is asked first; the shell's list after it.
  EXPECT_EQ(begin_monitor_selection(shell, engine({{1, 0, 0, 10, 10}}), "rec").error(), "available_monitors: gone");
}

TEST(ScaleText, ShortestRoundTripForm) {
  EXPECT_EQ(scale_text(1), "1");
  EXPECT_EQ(scale_text(1.25), "1.25");
  EXPECT_EQ(scale_text(1.5), "1.5");
  EXPECT_EQ(scale_text(2), "2");
  EXPECT_EQ(scale_text(1.1), "1.1");
}

}  // namespace
}  // namespace zuvor::capture_windows
