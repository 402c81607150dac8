/*
 * Checks how displays and windows are turned into the listed infos, and how those infos, their
 * errors and program names are written as text. Each case describes a display or window with the
 * fakes, puts it in a layer of its own and compares what enumerate_monitors or enumerate_windows
 * returns. The parameterised suites vary one trait per row, for geometry and names of displays and
 * for the rules that list or skip a window. The plain tests cover what needs several entries:
 * order, the choice of the primary display, and a listing that fails as a whole.
 */
#include "capture/listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_layers.h"

namespace zuvor::capture {
namespace {

using testing::FakeMonitor;
using testing::FakeMonitors;
using testing::FakeWindow;
using testing::FakeWindows;

// Pins the exact strings. The permission text is spelt with an underscore, the other prefixes with
// spaces, so they cannot be produced by one common rule.
TEST(CaptureError, Texts) {
  EXPECT_EQ(capture_error_display(CaptureError::no_display()), "no display found");
  EXPECT_EQ(capture_error_display(CaptureError::permission_denied("x")), "permission_denied: x");
  EXPECT_EQ(capture_error_display(CaptureError::capture_failed("list monitors: boom")),
            "capture failed: list monitors: boom");
  EXPECT_EQ(capture_error_display(CaptureError::encode_failed("bad dimension")), "encode failed: bad dimension");
}

// The rows leave is_primary false in expected; the test body sets it, since it follows from the
// display being alone and not from the row.
struct MonitorCase {
  const char* what;
  FakeMonitor monitor;
  MonitorInfo expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MonitorCase& c, std::ostream* out) { *out << c.what; }

class MonitorFormulas : public ::testing::TestWithParam<MonitorCase> {};

// Lists a single display and compares the whole info, so a row checks id, name, geometry and scale
// together.
TEST_P(MonitorFormulas, LogicalGeometryAndName) {
  FakeMonitors layer;
  layer.list = {GetParam().monitor};
  auto listed = enumerate_monitors(layer);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Alone on its desk, marked or not, a display is the primary one.
  MonitorInfo expected = GetParam().expected;
  // The fake is not marked as primary, so true can come only from the rule that the first display
  // stands in when none is marked.
  expected.is_primary = true;
  EXPECT_EQ(listed->front(), expected);
}

// Takes physical values, with nullopt for a query that should fail. The fixed name keeps the
// naming rules out of the geometry rows, and the display stays unmarked as primary.
FakeMonitor monitor(display::MonitorHandle h, std::optional<float> scale, std::optional<std::int32_t> x,
                    std::optional<std::int32_t> y, std::optional<std::uint32_t> w, std::optional<std::uint32_t> hh) {
  FakeMonitor m;
  m.handle = h;
  m.scale = scale;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = hh;
  m.name = "Panel";
  return m;
}

// Works on a copy and replaces both names, so a row can set empty and unreadable apart from each
// other.
FakeMonitor named(FakeMonitor m, std::optional<std::string> name, std::optional<std::string> device) {
  m.name = std::move(name);
  m.device = std::move(device);
  return m;
}

// Position and size are divided by the scale and rounded: 2560 / 1.5 = 1706.67 gives 1707. Halves
// go away from zero, so 1001 / 2 gives 501, -1001 / 2 gives -501 and a height of 5 gives 3. An
// unreadable scale counts as 1, an unreadable position or size as 0, and scale 0 leaves the values
// undivided. The name falls from friendly name to device name to "Display" and the id; an empty
// friendly name is passed over, but an empty device name is accepted. The id drops the handle's
// upper half: 0x100000009 becomes 9.
INSTANTIATE_TEST_SUITE_P(Cases, MonitorFormulas,
                         ::testing::Values(MonitorCase{"scale 1.5 right of the primary",
                                                       monitor(2, 1.5f, 2560, 0, 3840, 2160),
                                                       {2, "Panel", 1707, 0, 2560, 1440, 1.5, false}},
                                           MonitorCase{"left of the primary at 1.25",
                                                       monitor(3, 1.25f, -1920, 0, 2400, 1350),
                                                       {3, "Panel", -1536, 0, 1920, 1080, 1.25, false}},
                                           MonitorCase{"halves away from zero",
                                                       monitor(4, 2.0f, 1001, -1001, 3, 5),
                                                       {4, "Panel", 501, -501, 2, 3, 2.0, false}},
                                           MonitorCase{"scale unreadable",
                                                       monitor(5, std::nullopt, 10, 20, 1000, 700),
                                                       {5, "Panel", 10, 20, 1000, 700, 1.0, false}},
                                           MonitorCase{"position and size unreadable",
                                                       monitor(6, 1.0f, std::nullopt, 5, std::nullopt, 7),
                                                       {6, "Panel", 0, 5, 0, 7, 1.0, false}},
                                           MonitorCase{"scale 0 keeps physical values",
                                                       monitor(7, 0.0f, 11, 12, 13, 14),
                                                       {7, "Panel", 11, 12, 13, 14, 0.0, false}},
                                           MonitorCase{"empty name takes the device name",
                                                       named(monitor(8, 1.0f, 0, 0, 1, 1), "", "DP-1"),
                                                       {8, "DP-1", 0, 0, 1, 1, 1.0, false}},
                                           MonitorCase{"empty device name stands",
                                                       named(monitor(9, 1.0f, 0, 0, 1, 1), std::nullopt, ""),
                                                       {9, "", 0, 0, 1, 1, 1.0, false}},
                                           MonitorCase{
                                               "no names: Display and the id",
                                               named(monitor(65537, 1.0f, 0, 0, 1, 1), std::nullopt, std::nullopt),
                                               {65537, "Display 65537", 0, 0, 1, 1, 1.0, false}},
                                           MonitorCase{"id is the handle's low 32 bits",
                                                       monitor(0x1'0000'0009ull, 1.0f, 0, 0, 1, 1),
                                                       {9, "Panel", 0, 0, 1, 1, 1.0, false}}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The handles 20, 10, 30 are sorted neither by number nor by position, so the checks on the ids
// show that the layer's order is kept.
TEST(EnumerateMonitors, ListOrderPrimaryAndFailures) {
  FakeMonitors layer;
  // No displays is a successful, empty listing; it is the grabs that turn it into an error.
  EXPECT_EQ(enumerate_monitors(layer).value(), std::vector<MonitorInfo>{});
  FakeMonitor a = monitor(20, 1.0f, 1920, 0, 1920, 1080);
  FakeMonitor b = monitor(10, 1.0f, 0, 0, 1920, 1080);
  b.primary = true;
  FakeMonitor c = monitor(30, 1.0f, 0, 1080, 1920, 1080);
  // An unreadable mark counts as not primary and does not fail the listing.
  c.primary = std::nullopt;
  layer.list = {a, b, c};
  auto listed = enumerate_monitors(layer).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, 20u);
  EXPECT_EQ(listed[1].id, 10u);
  EXPECT_FALSE(listed[0].is_primary);
  EXPECT_TRUE(listed[1].is_primary);
  EXPECT_FALSE(listed[2].is_primary);

  // None marked (monitors made with `xrandr --setmonitor`): the first is the
  // primary, the display that captures without a display id take.
  layer.list[1].primary = false;
  // The mark was taken from the second display, so the flag moves to index 0 even though that
  // display does not lie at the origin.
  listed = enumerate_monitors(layer).value();
  EXPECT_TRUE(listed[0].is_primary);
  EXPECT_FALSE(listed[1].is_primary);
  EXPECT_FALSE(listed[2].is_primary);
  // The listing and the default choice for a grab must agree; otherwise the display shown as
  // primary would not be the one captured when no id is given.
  EXPECT_EQ(display::primary_or_first_monitor(layer).value(), std::optional<display::MonitorHandle>(20));

  // The list still holds three displays, but the error wins. The expected text is the layer's own
  // message behind the name of the step and the kind of error.
  layer.list_error = "RandR: gone";
  auto failed = enumerate_monitors(layer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(capture_error_display(failed.error()), "capture failed: list monitors: RandR: gone");
}

// Compares the written text and not parsed values, because the order of the keys is part of what
// is checked. The samples include a negative position, a fractional scale and both booleans.
TEST(ListingJson, KeyOrderAndTypes) {
  MonitorInfo m{7, "Panel", -5, 0, 1280, 720, 1.5, true};
  EXPECT_EQ(write_json(to_json(m)),
            R"({"id":7,"name":"Panel","x":-5,"y":0,"width":1280,"height":720,"scale_factor":1.5,"is_primary":true})");
  WindowInfo w{9, "T", "app", 640, 480, false, 7};
  EXPECT_EQ(write_json(to_json(w)),
            R"({"id":9,"title":"T","app_name":"app","width":640,"height":480,"is_on_screen":false,"display_id":7})");
}

// The stem is what follows the last slash, without its last extension. A dot that starts the name
// does not begin an extension: ".hidden" stays whole, while ".hidden.sh" loses ".sh". The name
// ".." is kept as it is, a trailing dot is dropped, and a path that ends in a slash has an empty
// stem.
TEST(ImageStem, Rule) {
  struct Case {
    const char* path;
    const char* stem;
  };
  for (auto [path, stem] : std::vector<Case>{{"/usr/bin/firefox", "firefox"},
                                             {"/opt/my.tool.exe", "my.tool"},
                                             {"/opt/.hidden", ".hidden"},
                                             {"/opt/.hidden.sh", ".hidden"},
                                             {"/opt/..", ".."},
                                             {"/opt/x.", "x"},
                                             {"/opt/dir/", ""},
                                             {"/", ""},
                                             {"", ""},
                                             {"plain", "plain"}}) {
    EXPECT_EQ(image_stem(path), stem) << path;
  }
}

struct WindowCase {
  const char* what;
  FakeWindow window;
  bool listed;
};

// The rectangle starts at 10,10, so the size has to be computed as right minus left. A window 49
// wide ends at 59 and would pass a limit of 50 if the right edge were taken for the width.
FakeWindow sized(std::int32_t w, std::int32_t h, std::string title = "T", std::optional<std::string> exe = "/bin/app") {
  FakeWindow f;
  f.rect = display::Rect{10, 10, 10 + w, 10 + h};
  f.title = std::move(title);
  f.exe = std::move(exe);
  return f;
}

// Applies a change to a copy and returns it, so that a table row can alter one trait of a window
// within a single expression.
template <class Fn>
FakeWindow with(FakeWindow w, Fn fn) {
  fn(w);
  return w;
}

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.what; }

class WindowFilter : public ::testing::TestWithParam<WindowCase> {};

// A skipped window is left out of a successful listing; it is not an error. That is why the result
// is checked before its size.
TEST_P(WindowFilter, ListsOrSkips) {
  FakeWindows layer;
  layer.list = {GetParam().window};
  auto listed = enumerate_windows(layer);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), GetParam().listed ? 1u : 0u) << GetParam().what;
}

// A titled window needs at least 50 pixels each way. An untitled one is listed at 480x80 but not
// one pixel wider or lower, and needs an executable or a program class. A title of blanks is not
// the same as an empty one: with no executable, the blank 400x100 window is listed, the empty
// 480x80 one is not. Class names are compared with their case, so "Button" is skipped and "button"
// listed. A window of the test's own process is skipped too.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFilter,
    ::testing::Values(
        WindowCase{"titled 50x50", sized(50, 50), true}, WindowCase{"titled 49 wide", sized(49, 50), false},
        WindowCase{"titled 49 high", sized(50, 49), false}, WindowCase{"untitled 480x80", sized(480, 80, ""), true},
        WindowCase{"untitled 481x80", sized(481, 80, ""), false},
        WindowCase{"untitled 200x79", sized(200, 79, ""), false},
        WindowCase{"untitled, no executable", sized(480, 80, "", std::nullopt), false},
        WindowCase{"untitled, no executable, a program class",
                   with(sized(480, 80, "", std::nullopt), [](auto& w) { w.program = "Notes"; }), true},
        WindowCase{"blank title, no executable, wide strip", sized(700, 100, " \t\xE3\x80\x80", std::nullopt), false},
        WindowCase{"blank title, no executable, fits the rule", sized(400, 100, "  ", std::nullopt), true},
        WindowCase{"titled tool window", with(sized(100, 100), [](auto& w) { w.tool = true; }), true},
        WindowCase{"untitled tool window", with(sized(100, 100, ""), [](auto& w) { w.tool = true; }), false},
        WindowCase{"untitled tray",
                   with(sized(100, 100, ""),
                        [](auto& w) {
                          // Both traits matter: the row before shows that an untitled tool window
                          // is skipped, so it is the class that lets this one through.
                          w.tool = true;
                          w.cls = "Shell_TrayWnd";
                        }),
                   true},
        WindowCase{"iconic", with(sized(100, 100), [](auto& w) { w.iconic = true; }), false},
        WindowCase{"not visible", with(sized(100, 100), [](auto& w) { w.visible = false; }), false},
        WindowCase{"gone", with(sized(100, 100), [](auto& w) { w.exists = false; }), false},
        WindowCase{"own process", with(sized(100, 100), [](auto& w) { w.pid = static_cast<std::uint32_t>(getpid()); }),
                   false},
        WindowCase{"no class", with(sized(100, 100), [](auto& w) { w.cls = std::nullopt; }), false},
        WindowCase{"empty class", with(sized(100, 100), [](auto& w) { w.cls = ""; }), false},
        WindowCase{"class Button", with(sized(100, 100), [](auto& w) { w.cls = "Button"; }), false},
        WindowCase{"class button", with(sized(100, 100), [](auto& w) { w.cls = "button"; }), true},
        WindowCase{"class Progman", with(sized(100, 100), [](auto& w) { w.cls = "Progman"; }), false},
        WindowCase{"no bounds", with(sized(100, 100), [](auto& w) { w.rect = std::nullopt; }), false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The program's name comes from the desktop's name of it first, then from
// the process that owns the window.
TEST(EnumerateWindows, AppNameIsTheProgramsClassElseItsProcess) {
  // The fake finds exe through pid, so a row gives both to describe the owning process; program is
  // answered for the window itself.
  struct Case {
    const char* what;
    std::optional<std::string> program;
    std::uint32_t pid;
    std::optional<std::string> exe;
    std::string app_name;
  };
  // A class wins even where the process would give another name, as with a script run by
  // python3.11. A class of blanks counts as none, and the process then gives the stem of its path.
  // With neither source the name is empty, but the window is still listed.
  for (const Case& c : std::vector<Case>{
           {"class and process", "Gnome-terminal", 4242, "/usr/libexec/gnome-terminal-server", "Gnome-terminal"},
           {"a script's class", "Notes", 4242, "/usr/bin/python3.11", "Notes"},
           {"class, no process id", "XTerm", 0, std::nullopt, "XTerm"},
           {"blank class", "  ", 4242, "/usr/bin/editor", "editor"},
           {"no class", std::nullopt, 4242, "/usr/bin/editor", "editor"},
           {"nothing", std::nullopt, 0, std::nullopt, ""},
       }) {
    FakeWindows layer;
    // The title and the size let the window pass the filter even without an executable or a class,
    // so the rows test the name alone.
    FakeWindow window = sized(300, 200, "Notes - today", c.exe);
    window.program = c.program;
    window.pid = c.pid;
    layer.list = {window};
    auto listed = enumerate_windows(layer);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u) << c.what;
    EXPECT_EQ((*listed)[0].app_name, c.app_name) << c.what;
  }
}

// Compares whole infos for two windows that differ in as many fields as possible, in the order the
// layer gave them.
TEST(EnumerateWindows, FieldsOrderAndFailure) {
  FakeWindows layer;
  FakeWindow front = sized(300, 200, "Front", "/usr/lib/my.tool.bin");
  // Only the low 32 bits reach the listing, so the id is 0x42; the monitor handle below is cut in
  // the same way and becomes 3.
  front.handle = 0x2'0000'0042ull;
  front.frame = display::Rect{0, 0, 320, 230};  // the frame wins over the window rectangle
  // A cloaked window stays in the listing and is reported as not on screen.
  front.cloaked = true;
  front.monitor = 0x5'0000'0003ull;
  FakeWindow back = sized(100, 100, "Back");
  back.handle = 0x43;
  // A pid of its own is needed: with the default shared by both, the fake would answer the front
  // window's executable for this one as well.
  back.pid = 77;
  back.cloaked = std::nullopt;  // unknown counts as on screen
  // Leaves the app name empty; the title is enough for the window to be listed.
  back.exe = std::nullopt;
  layer.list = {front, back};
  auto listed = enumerate_windows(layer).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (WindowInfo{0x42, "Front", "my.tool", 320, 230, false, 3}));
  EXPECT_EQ(listed[1], (WindowInfo{0x43, "Back", "", 100, 100, true, 7}));

  // Both windows are still in the list, so this shows that a failed walk gives an error and not a
  // partial listing.
  layer.list_error = "tree walk failed";
  auto failed = enumerate_windows(layer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(capture_error_display(failed.error()), "capture failed: list top-level windows: tree walk failed");
}

}  // namespace
}  // namespace zuvor::capture
