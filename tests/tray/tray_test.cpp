// The tray state, its menus, the recording indicator, the menu events, the
// quit guard and the smoke receipt, over a fake host.
#include <gtest/gtest.h>

#include <condition_variable>

#include "support/test_env.h"
#include "tray/events.h"
#include "tray/fake_host.h"
#include "tray/hotkeys.h"
#include "tray/menu.h"
#include "tray/tray_state.h"

namespace zuvor::tray {
namespace {

using platform::tray::EntryKind;
using zuvor::testing::FakeHost;

// A host with the tray built: the state managed and the icon created with
// its signed-out menu.
struct TrayFixture : ::testing::Test {
  zuvor::testing::TempDir dir;
  FakeHost host{dir.path()};
  std::shared_ptr<TrayState> state = std::make_shared<TrayState>();
  std::shared_ptr<HotkeyState> hotkeys = std::make_shared<HotkeyState>();
  // The clock all tray code under test reads, through now_ms. Time stands still unless a test
  // moves it, so elapsed times come out exact.
  std::uint64_t clock_ms = 1'000'000;

  // Both states are managed and the clock is set before the icon is built, because building it
  // also creates the first menu from that state. A failed ASSERT here makes googletest skip the
  // test body.
  void SetUp() override {
    state->now_ms = [this] { return clock_ms; };
    host.manage(state);
    host.manage(hotkeys);
    ASSERT_TRUE(build_tray_icon(host, dir.path().string()));
  }
  // Runs while host, state and clock still exist. Some tests end with a recording still set, and
  // one has already called shutdown_tray itself, so a second call must do no harm.
  void TearDown() override { shutdown_tray(host); }

  // The menu set last, or an empty one if none was set. Tests call it again after each change,
  // since the returned copy does not follow later rebuilds.
  Menu menu() {
    auto menus = host.menus();
    return menus.empty() ? Menu{} : menus.back();
  }
  // Returns a copy, so a test can keep one record for comparison while the live one changes.
  TrayRecord record() { return state->data.recover()->record; }
};

// "text" per entry, "-" for a separator, "[text]" for a disabled entry,
// "text {children}" for a submenu, " (accel)" after an accelerator.
std::vector<std::string> shape(const Menu& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu) {
    if (e.kind == EntryKind::separator) {
      out.push_back("-");
      continue;
    }
    std::string s = e.enabled ? e.text : "[" + e.text + "]";
    // Added after the brackets, so a disabled entry with an accelerator would read "[text]
    // (accel)".
    if (e.accelerator) s += " (" + *e.accelerator + ")";
    if (e.kind == EntryKind::submenu) {
      s += " {";
      for (const MenuEntry& c : e.children) s += c.id + "=" + c.text + ";";
      s += "}";
    }
    out.push_back(s);
  }
  return out;
}

// Searches the top level and not a submenu's children; null when the id is absent. The pointer
// refers into the menu passed in, so the result for a temporary such as menu() must be used within
// the same expression.
const MenuEntry* find(const Menu& menu, const std::string& id) {
  for (const MenuEntry& e : menu) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

TEST_F(TrayFixture, TheIconStartsIdleWithTheSignedOutMenu) {
  ASSERT_TRUE(host.icon_config);
  EXPECT_EQ(host.icon_config->title, "Zuvor");
  EXPECT_EQ(host.icon_config->icon_png, std::vector<std::uint8_t>(idle_icon_png().begin(), idle_icon_png().end()));
  EXPECT_EQ(shape(menu()),
            (std::vector<std::string>{"Sign In\u2026", "-", "Start at login", "-", "Quit Zuvor (CmdOrCtrl+Q)"}));
  // The text alone would not tell a check item from a plain one, so its kind is checked
  // separately.
  EXPECT_EQ(menu()[2].kind, EntryKind::check_item);
}

// Walks one tray through its layouts: signed in and idle, uploading with recent shares, recording,
// and signed out with the rest of the record still filled.
TEST_F(TrayFixture, MenuLayoutsAndTheirEntryCounts) {
  set_auth_state(host, true);
  const std::vector<std::string> idle = {"New Zuvo...",
                                         "-",
                                         "Screenshot",
                                         "Screenshot Window\u2026",
                                         "Screenshot Region\u2026",
                                         "-",
                                         "Record Screen",
                                         "Record Window\u2026",
                                         "Record Region\u2026",
                                         "[Record Meeting\u2026]",
                                         "[Record Camera]",
                                         "-",
                                         "[Voice Note]",
                                         "-",
                                         "Show Zuvor",
                                         "Settings\u2026",
                                         "Shortcuts\u2026",
                                         "Start at login",
                                         "-",
                                         "Sign Out",
                                         "-",
                                         "Quit Zuvor (CmdOrCtrl+Q)"};
  EXPECT_EQ(shape(menu()), idle);
  // The baseline for the count of 26 below: four more entries, the upload placeholder and the copy
  // link among them.
  EXPECT_EQ(menu().size(), 22u);

  tray_set_window_visible(host, true);
  tray_set_uploading(host, true);
  tray_record_zuvo(host, "https://z/v/1", std::string("one"));  // ends the upload
  tray_set_uploading(host, true);
  Menu m = menu();
  EXPECT_EQ(m.size(), 26u);
  EXPECT_EQ(shape(m)[0], "[Uploading zuvo\u2026]");
  EXPECT_EQ(find(m, "zuvo.copy_last")->text, "Copy Link \u2014 one");
  EXPECT_EQ(find(m, "window.toggle")->text, "Hide Zuvor");

  // Six shares have now been recorded and five are kept: 6, 5, 4, 3, 2. The newest belongs to the
  // copy link entry, so the submenu starts at index 1 with share 5 and ends at index 4 with share
  // 2.
  for (int i = 2; i <= 6; ++i) tray_record_zuvo(host, "https://z/v/" + std::to_string(i), "share " + std::to_string(i));
  m = menu();
  const MenuEntry* recent = nullptr;
  for (const MenuEntry& e : m) {
    if (e.kind == EntryKind::submenu) recent = &e;
  }
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->text, "Recent Zuvos");
  EXPECT_EQ(shape({*recent})[0],
            "Recent Zuvos {zuvo.copy_recent.1=share 5;zuvo.copy_recent.2=share 4;zuvo.copy_recent.3=share "
            "3;zuvo.copy_recent.4=share 2;}");

  // Recording: the stop item, the toggle and quit; no placeholder.
  clock_ms = 1'000'000;
  // No kind is given, and the label below falls back to "Screen".
  set_recording_state(host, true, std::nullopt);
  // Moves the clock on by 4530 seconds. Minutes are not folded into hours, so the label reads
  // 75:30 instead of 1:15:30.
  clock_ms += (75 * 60 + 30) * 1000;
  // Causes the rebuild that picks up the new time, and at the same time shows that an upload adds
  // no placeholder while recording.
  tray_set_uploading(host, true);
  EXPECT_EQ(shape(menu()), (std::vector<std::string>{"Stop Recording (Screen \u00b7 75:30)", "-", "Hide Zuvor", "-",
                                                     "Quit Zuvor (CmdOrCtrl+Q)"}));

  // Signed out, whatever else the record holds: the five entries.
  tray_record_zuvo(host, "https://z/v/7", std::nullopt);
  {
    auto guard = state->data.recover();
    // Flips the flag directly because set_auth_state would also clear the shares and the
    // recording. Nothing rebuilds on a direct write, hence the refresh after the guard's block has
    // ended.
    guard->record.signed_in = false;
  }
  refresh_tray_menu(host);
  EXPECT_EQ(menu().size(), 5u);
}

TEST_F(TrayFixture, RecentListAndCopyLinkTarget) {
  for (int i = 1; i <= 6; ++i) tray_record_zuvo(host, "u" + std::to_string(i), std::nullopt);
  TrayRecord r = record();
  ASSERT_EQ(r.recent.size(), 5u);
  EXPECT_EQ(r.recent.front().url, "u6");
  EXPECT_EQ(r.recent.back().url, "u2");  // the oldest went
  // A known url moves to the front and takes the new label instead of being listed twice: u6 u5 u4
  // u3 u2 becomes u4 u6 u5 u3 u2.
  tray_record_zuvo(host, "u4", std::string("renamed"));
  r = record();
  EXPECT_EQ(r.recent.size(), 5u);
  EXPECT_EQ(r.recent.front(), (RecentZuvo{"u4", "renamed"}));
  EXPECT_EQ(r.last, r.recent.front());

  // Forgetting the newest share makes the next in the list the copy link target. Once the list is
  // empty, as checked further down, there is no target.
  tray_forget_zuvo(host, "u4");
  EXPECT_EQ(record().last->url, "u6");
  const std::size_t menus_before = host.menus().size();
  tray_forget_zuvo(host, "not listed");
  EXPECT_EQ(record().recent.size(), 4u);
  EXPECT_EQ(host.menus().size(), menus_before + 1);  // rebuilt all the same
  for (const char* url : {"u6", "u5", "u3", "u2"}) tray_forget_zuvo(host, url);
  EXPECT_FALSE(record().last);

  const std::size_t before_empty = host.menus().size();
  // An empty url is ignored entirely, even with a label: no entry and no rebuild.
  tray_record_zuvo(host, "", std::string("x"));
  EXPECT_EQ(host.menus().size(), before_empty);
  EXPECT_TRUE(record().recent.empty());
}

TEST(TrayLabels, DerivedAndGivenLabels) {
  struct Case {
    std::string url;
    std::optional<std::string> label;
    std::string shown;
  };
  // Without a usable label the last path segment is taken after trailing slashes are dropped,
  // query included. A label of nothing but white space counts as absent, no-break and ideographic
  // spaces too, while a label with other text keeps its padding.
  const Case cases[] = {
      {"https://z.app/v/abc123", std::nullopt, "Zuvo abc123"},
      {"https://z.app/v/abc123/", std::nullopt, "Zuvo abc123"},
      {"https://z.app/v/abc?x=1", std::nullopt, "Zuvo abc?x=1"},
      {"///", std::nullopt, "Zuvo"},
      {"plain", std::nullopt, "Zuvo plain"},
      {"u", std::string(" \t\u00a0\u3000"), "Zuvo u"},
      {"u", std::string("  padded "), "  padded "},
      {"u", std::string(""), "Zuvo u"},
  };
  for (const Case& c : cases) {
    // No icon is built here; recording a share needs nothing but the managed state.
    FakeHost host("");
    host.manage(std::make_shared<TrayState>());
    tray_record_zuvo(host, c.url, c.label);
    EXPECT_EQ(host.state<TrayState>()->data.recover()->record.last->label, c.shown) << c.url;
  }
}

TEST_F(TrayFixture, WhichChangesRebuildAndWhatSigningOutClears) {
  const auto count = [&] { return host.menus().size(); };
  std::size_t n = count();
  // Setting the visibility already stored is skipped, but the upload flag and the sign-in state
  // below rebuild the menu even when the value does not change.
  tray_set_window_visible(host, false);  // stored value already
  EXPECT_EQ(count(), n);
  tray_set_window_visible(host, true);
  EXPECT_EQ(count(), ++n);
  tray_set_uploading(host, false);
  EXPECT_EQ(count(), ++n);
  set_auth_state(host, false);
  EXPECT_EQ(count(), ++n);

  set_auth_state(host, true);
  tray_record_zuvo(host, "u1", std::nullopt);
  tray_set_uploading(host, true);
  set_recording_state(host, true, std::string("Audio"));
  EXPECT_FALSE(record().uploading);  // a start ends the upload
  // Set again because the recording start has just cleared it. Signing out must find an upload, a
  // recording and a share to clear.
  tray_set_uploading(host, true);
  // The generation is compared after signing out: the record forgets the recording, but the
  // indicator is neither replaced nor stopped by that.
  const std::uint64_t generation = state->generation.load();
  set_auth_state(host, false);
  TrayRecord r = record();
  EXPECT_FALSE(r.recording_kind);
  EXPECT_FALSE(r.uploading);
  EXPECT_FALSE(r.last);
  EXPECT_TRUE(r.recent.empty());
  EXPECT_TRUE(r.main_visible);
  EXPECT_EQ(state->generation.load(), generation);  // the indicator goes on

  // The kind passed with an end is not stored. The start time stays in the record, so it does not
  // by itself mean that a recording runs.
  set_recording_state(host, false, std::string("Audio"));
  EXPECT_FALSE(record().recording_kind);
  EXPECT_EQ(record().recording_started_ms, clock_ms);  // kept after the end
}

// At clock zero the stored start is zero as well. The label must show 0:00, and the recording must
// still count as running, so a zero start time cannot serve as the mark for "not recording".
TEST_F(TrayFixture, AClockBeforeTheEpochShowsNoElapsedTime) {
  clock_ms = 0;
  set_auth_state(host, true);
  set_recording_state(host, true, std::string("Meeting"));
  EXPECT_EQ(menu()[0].text, "Stop Recording (Meeting \u00b7 0:00)");
  EXPECT_TRUE(tray_is_recording(host));
}

TEST_F(TrayFixture, AcceleratorsOnlyForRegisteredBindings) {
  struct Case {
    bool enabled;
    std::string status;
    std::vector<std::string> mods;
    std::optional<std::string> shown;
  };
  // Two conditions must hold together: the binding is enabled and its status is "ok". A pending
  // binding shows nothing, so a combination does not appear in the menu before it is registered.
  const Case cases[] = {
      {true, "ok", {"Control", "Alt"}, "Ctrl+Alt+K"},       {false, "ok", {"Control", "Alt"}, std::nullopt},
      {true, "conflict", {"Control", "Alt"}, std::nullopt}, {true, "invalid", {"Control", "Alt"}, std::nullopt},
      {true, "pending", {"Control", "Alt"}, std::nullopt},  {true, "ok", {"Super", "Shift"}, "Super+Shift+K"},
  };
  // The signed-out menu has no zuvo.new_menu entry for find to return, so signing in comes first.
  set_auth_state(host, true);
  for (const Case& c : cases) {
    *hotkeys->list.recover() = {
        HotkeyStatus{HotkeyBinding{"zuvo.new_menu", std::nullopt, c.mods, "KeyK", c.enabled}, c.status, std::nullopt}};
    // The list was written straight into the state, which rebuilds nothing by itself.
    refresh_tray_menu(host);
    EXPECT_EQ(find(menu(), "zuvo.new_menu")->accelerator, c.shown) << c.status;
  }
}

TEST(MenuText, AcceleratorLabelsTruncationAndElapsedTime) {
  struct Accel {
    std::vector<std::string> mods;
    std::string code;
    std::optional<std::string> label;
  };
  // Aliases fold into Ctrl, Alt, Shift and Super, and the order given is kept: Option, Ctrl gives
  // Alt+Ctrl. The prefixes Key and Digit are dropped from codes, other codes stay whole. One
  // unknown modifier, here lower-case shift, means no label at all rather than a partial one.
  const Accel accels[] = {{{"Control", "Alt"}, "KeyK", "Ctrl+Alt+K"},
                          {{"Shift"}, "Digit1", "Shift+1"},
                          {{}, "F5", "F5"},
                          {{"Ctrl"}, "Space", "Ctrl+Space"},
                          {{"Option", "Ctrl"}, "KeyA", "Alt+Ctrl+A"},
                          {{"Super", "Shift"}, "Digit1", "Super+Shift+1"},
                          {{"Meta"}, "KeyA", "Super+A"},
                          {{"Win", "Ctrl"}, "F5", "Super+Ctrl+F5"},
                          {{"Cmd"}, "KeyA", "Super+A"},
                          {{"Command"}, "KeyA", "Super+A"},
                          {{"shift"}, "KeyA", std::nullopt}};
  for (const Accel& a : accels) EXPECT_EQ(accelerator_label(a.mods, a.code), a.label) << a.code;

  const std::string ascii40(40, 'a');
  // The ellipsis counts towards the limit: at 32, 31 characters are kept and the mark is the 32nd.
  // A text of exactly the limit is returned unchanged.
  EXPECT_EQ(truncate_menu_label(ascii40, 32), std::string(31, 'a') + "\u2026");
  EXPECT_EQ(truncate_menu_label(ascii40, 36), std::string(35, 'a') + "\u2026");
  EXPECT_EQ(truncate_menu_label(std::string(32, 'b'), 32), std::string(32, 'b'));
  EXPECT_EQ(truncate_menu_label(std::string(36, 'b'), 36), std::string(36, 'b'));
  EXPECT_EQ(truncate_menu_label(std::string(36, 'b'), 32), std::string(31, 'b') + "\u2026");
  // Multi-byte characters count once and are never cut inside.
  std::string wide;
  // Alternates four-byte and two-byte characters: 33 characters, 100 bytes. A limit counted in
  // bytes would cut far too early and could split a character.
  for (int i = 0; i < 33; ++i) wide += i % 2 ? "\u00e9" : "\U0001F600";
  std::string kept;
  for (int i = 0; i < 31; ++i) kept += i % 2 ? "\u00e9" : "\U0001F600";
  EXPECT_EQ(truncate_menu_label(wide, 32), kept + "\u2026");
  // 31 characters in 94 bytes come back whole, so the comparison with 32 is made in characters as
  // well.
  EXPECT_EQ(truncate_menu_label(kept, 32), kept);

  // Seconds are rounded down, so 59,999 ms is still 0:59. 3,723,000 ms is 62 minutes and 3
  // seconds, and stays 62:03.
  const std::pair<std::uint64_t, const char*> times[] = {
      {0, "0:00"}, {59'999, "0:59"}, {61'000, "1:01"}, {3'723'000, "62:03"}, {4'530'000, "75:30"}};
  for (const auto& [ms, text] : times) EXPECT_EQ(format_elapsed(ms), text) << ms;
}

TEST_F(TrayFixture, AnOlderSnapshotsMenuNeverReplacesANewerOne) {
  set_auth_state(host, true);
  TraySnapshot older, newer;
  {
    // Both snapshots are taken under one guard, so their order is certain. The visibility is
    // flipped between them, which lets the last check tell their menus apart.
    auto guard = state->data.recover();
    older = snapshot_tray_state(*guard);
    guard->record.main_visible = !guard->record.main_visible;
    newer = snapshot_tray_state(*guard);
  }
  // Two threads' rebuilds posted in the other order than their snapshots.
  std::thread([&] { rebuild_tray_menu(host, newer); }).join();
  // Joined at once, like the one before it, so the posts are queued in a known order, newer first.
  // Coming from other threads, the rebuilds wait for run_posted.
  std::thread([&] { rebuild_tray_menu(host, older); }).join();
  const std::size_t before = host.menus().size();
  EXPECT_EQ(host.main.run_posted(), 2);
  // Both tasks ran, but one menu was set: the older snapshot's task found a newer menu in place
  // and left it.
  EXPECT_EQ(host.menus().size(), before + 1);
  EXPECT_EQ(find(menu(), "window.toggle")->text, newer.record.main_visible ? "Hide Zuvor" : "Show Zuvor");
}

// Blink waits released one at a time by the test: the clock of the
// indicator, so that its cadence is checked without waiting for it.
struct ManualTicks {
  std::mutex mutex;
  // The _any variant is needed because its wait accepts a stop_token; std::condition_variable has
  // no such overload.
  std::condition_variable_any changed;
  int allowed = 0;  // waits the test has let end
  int entered = 0;  // waits the thread has begun
  bool stopped = false;

  // The returned function keeps a pointer to this object, which must therefore outlive any blink
  // thread that still uses it.
  TrayState::BlinkWait wait() {
    return [this](std::stop_token stop) {
      std::unique_lock<std::mutex> lock(mutex);
      // Waits are numbered from 1, and wait n ends once allowed reaches n. A tick given before the
      // thread has begun waiting is therefore not lost.
      const int mine = ++entered;
      changed.notify_all();
      // Returns false when a stop is requested before this wait was released. That false becomes
      // the function's result, and the notice after it wakes a tick() that would otherwise wait
      // for a next round that never comes.
      if (!changed.wait(lock, stop, [&] { return allowed >= mine; })) {
        stopped = true;
        changed.notify_all();
        return false;
      }
      return true;
    };
  }
  // Ends one wait, and returns once the thread has done that tick's work
  // and begun its next wait.
  void tick() {
    std::unique_lock<std::mutex> lock(mutex);
    ++allowed;
    changed.notify_all();
    // On the first tick allowed becomes 1, and the thread must reach entered 2. By then its first
    // round is complete and what it posted is in the queue.
    changed.wait(lock, [&] { return entered > allowed || stopped; });
  }
};

TEST_F(TrayFixture, TheIndicatorBlinksAndRefreshesTheMenuEverySevenTicks) {
  ManualTicks ticks;
  // Installed before the recording starts, so the indicator thread runs on the test's ticks from
  // its first wait.
  state->blink_wait = ticks.wait();
  set_auth_state(host, true);
  set_recording_state(host, true, std::string("Screen"));
  const std::vector<std::uint8_t> idle(idle_icon_png().begin(), idle_icon_png().end());
  const std::vector<std::uint8_t> red(recording_icon_png().begin(), recording_icon_png().end());
  // The red icon is there as soon as the recording starts, before any tick.
  EXPECT_EQ(host.last_image(), red);
  const std::size_t menus_at_start = host.menus().size();

  std::vector<bool> red_after_tick;
  for (int n = 0; n < 14; ++n) {
    ticks.tick();
    // The thread's work reaches the icon through the main queue, so the queue is run before the
    // image is read.
    host.main.run_posted();
    red_after_tick.push_back(host.last_image() == red);
    if (n == 6) {
      EXPECT_EQ(host.menus().size(), menus_at_start + 1) << "rebuilt at the seventh swap";
    }
  }
  EXPECT_EQ(host.menus().size(), menus_at_start + 2);
  // The first tick swaps red for idle and the second swaps back, so red shows after the odd values
  // of n.
  for (int n = 0; n < 14; ++n) EXPECT_EQ(red_after_tick[n], n % 2 == 1) << n;

  // A second start replaces the thread; the end stops it and shows idle.
  set_recording_state(host, true, std::string("Camera"));
  // The old thread's wait has already ended by the time the second start returns, so two threads
  // never blink side by side.
  EXPECT_TRUE(ticks.stopped);
  set_recording_state(host, false, std::nullopt);
  host.main.run_posted();
  EXPECT_EQ(host.last_image(), idle);
  EXPECT_EQ(host.main.pending(), 0u);
}

TEST_F(TrayFixture, SettingTheIconNeedsTheIconAndIgnoresBadBytes) {
  const std::vector<std::uint8_t> junk{1, 2, 3};
  const std::size_t images = host.image_count();
  // True means that an icon exists, not that the picture changed: the junk bytes set no image.
  // After shutdown, or on a host with no tray state, the result is false.
  EXPECT_TRUE(set_tray_icon(host, junk));
  EXPECT_EQ(host.image_count(), images);
  shutdown_tray(host);
  EXPECT_FALSE(set_tray_icon(host, idle_icon_png()));
  FakeHost bare("");
  EXPECT_FALSE(set_tray_icon(bare, idle_icon_png()));
  EXPECT_FALSE(tray_is_recording(bare));
}

TEST_F(TrayFixture, MenuEventsDoWhatTheirIdsSay) {
  // Recorded in reverse, so that the list reads u0, u1, u2 and an index matches its url.
  for (const char* url : {"u2", "u1", "u0"}) tray_record_zuvo(host, url, std::nullopt);
  struct Case {
    const char* id;
    std::vector<std::string> clipboard;
  };
  // Index 0 works although the submenu starts at 1, and "+01" is read as 1. An index past the end,
  // no digits, a minus sign or a number too large for 64 bits does nothing. Ids are matched with
  // their case.
  const Case cases[] = {
      {"zuvo.copy_recent.2", {"u2"}},   {"zuvo.copy_recent.0", {"u0"}}, {"zuvo.copy_last", {"u0"}},
      {"zuvo.copy_recent.+01", {"u1"}}, {"zuvo.copy_recent.3", {}},     {"zuvo.copy_recent.", {}},
      {"zuvo.copy_recent.x", {}},       {"zuvo.copy_recent.-1", {}},    {"zuvo.copy_recent.99999999999999999999", {}},
      {"Zuvo.copy_last", {}},           {"uploading.placeholder", {}},  {"QUIT", {}},
  };
  for (const Case& c : cases) {
    host.clipboard.clear();
    host.calls.clear();
    handle_tray_menu_event(host, c.id);
    EXPECT_EQ(host.clipboard, c.clipboard) << c.id;
    // An id that copies nothing must leave no trace on the host either.
    if (c.clipboard.empty()) {
      EXPECT_TRUE(host.calls.empty()) << c.id;
    }
  }

  host.calls.clear();
  handle_tray_menu_event(host, "sign_in");
  EXPECT_EQ(host.calls, std::vector<std::string>{"show_main_window focus"});
  // Signing in just brings the window up; unlike the next three ids it sends the page no event.
  EXPECT_TRUE(host.events.empty());

  handle_tray_menu_event(host, "open.settings");
  handle_tray_menu_event(host, "open.shortcuts");
  handle_tray_menu_event(host, "sign_out");
  ASSERT_EQ(host.events.size(), 3u);
  EXPECT_EQ(host.events[0].first, "tray:open-settings");
  EXPECT_EQ(host.events[1].first, "tray:open-shortcuts");
  EXPECT_EQ(host.events[2].first, "tray:sign-out");
  EXPECT_TRUE(host.events[2].second.is_null());

  host.calls.clear();
  handle_tray_menu_event(host, "window.toggle");
  handle_tray_menu_event(host, "window.toggle");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hide_main_window", "show_main_window focus"}));

  // A catalogue id in the menu goes through the same page script as a hotkey for it.
  handle_tray_menu_event(host, "video.capture");
  EXPECT_EQ(host.calls.back(), "eval window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture(\"video.capture\")");

  // The error does not stop the toggle: the flag goes on with the first event and off with the
  // second.
  host.autostart_error = "no folder";
  handle_tray_menu_event(host, "autostart");
  EXPECT_TRUE(host.autostart);
  handle_tray_menu_event(host, "autostart");
  EXPECT_FALSE(host.autostart);
}

TEST_F(TrayFixture, TheQuitGuardAsksWhileSomethingRunsAndOtherwiseExitsOrWaits) {
  struct Case {
    RecordingFacts facts;
    bool uploading;
    const char* message;  // null: no dialog
    std::vector<std::string> calls;
    std::vector<int> exits;
  };
  // The checks run in this order: a recording of either kind, then an upload, then the third fact.
  // So an upload during a recording shows the recording message, and a count of 2 leads to
  // spawn_quit_anyway just when neither of the others applies. With nothing left, the exit code is
  // 0.
  const Case cases[] = {
      {{true, false, 0}, true, kQuitRecordingMessage, {}, {}},
      {{false, true, 0}, false, kQuitRecordingMessage, {}, {}},
      {{false, false, 0}, true, kQuitUploadMessage, {}, {}},
      {{false, false, 2}, false, nullptr, {"spawn_quit_anyway"}, {}},
      {{false, false, 2}, true, kQuitUploadMessage, {}, {}},
      {{false, false, 0}, false, nullptr, {}, {0}},
  };
  for (const Case& c : cases) {
    host.boxes.clear();
    host.calls.clear();
    host.exits.clear();
    host.quit_answers.clear();
    tray_set_uploading(host, c.uploading);
    EXPECT_TRUE(quit_guard(host, c.facts));
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(host.exits, c.exits);
    if (c.message == nullptr) {
      EXPECT_TRUE(host.boxes.empty());
      continue;
    }
    ASSERT_EQ(host.boxes.size(), 1u);
    const auto& box = host.boxes[0].first;
    EXPECT_EQ(box.title, "Quit Zuvor");
    EXPECT_EQ(box.message, c.message);
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"Stop and Save", "Quit Anyway", "Cancel"}));
    // The answer reaches the application core with the flag of the moment
    // the box opened.
    host.boxes[0].second("Stop and Save");
    ASSERT_EQ(host.quit_answers.size(), 1u);
    EXPECT_EQ(host.quit_answers[0].second, c.facts.video_recording || c.facts.audio_only_recording);
  }
  // A poisoned tray lock never blocks a quit.
  tray_set_uploading(host, true);
  // An exception leaving with_lock poisons the lock. The catch merely keeps it from ending the
  // test.
  try {
    (void)state->data.with_lock([](TrayState::Guarded&) -> int { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error&) {
  }
  host.exits.clear();
  host.boxes.clear();
  // The upload flag was set before the poisoning, yet no dialog opens: a state that can no longer
  // be read counts as nothing running, and the exit goes through.
  EXPECT_TRUE(quit_guard(host, RecordingFacts{}));
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_EQ(host.exits, std::vector<int>{0});
  EXPECT_FALSE(tray_is_recording(host));
}

TEST_F(TrayFixture, TheSmokeReceiptBuildsBothMenusAndChecksTheHotkeys) {
  *hotkeys->list.recover() = pending_statuses(default_hotkey_bindings());
  // Counted beforehand because the receipt builds both menus without putting either on the icon.
  const std::size_t menus = host.menus().size();
  auto receipt = build_startup_smoke_receipt(host);
  ASSERT_TRUE(receipt) << receipt.error();
  std::vector<std::string> keys;
  // Keys are collected in the order the object yields them, so the comparison fixes their order
  // along with their names.
  for (const auto& [key, _] : receipt->items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"actual_login_tested", "global_hotkeys", "global_hotkeys_unchanged",
                                      "normal_setup_completed", "passed", "platform", "quit_dispatch",
                                      "signed_in_native_menu_created", "signed_out_native_menu_created", "version"}));
  EXPECT_EQ((*receipt)["platform"], "linux");
  EXPECT_EQ((*receipt)["version"], "0.0.697");
  EXPECT_EQ((*receipt)["passed"], true);
  // No registration pass has run in this test, so the one enabled default is still pending. The
  // receipt passes nonetheless, which means it does not require registered hotkeys.
  EXPECT_EQ(write_json((*receipt)["global_hotkeys"][1]),
            R"({"code":"Digit1","enabled":true,"error":null,"leaf_id":"image.capture.full_screen",)"
            R"("mods":["Super","Shift"],"status":"pending"})");
  EXPECT_EQ(host.menus().size(), menus) << "the check set a menu on the icon";
  EXPECT_EQ(host.calls.back(), "show_main_window focus");

  // A missing main window is an error instead of a receipt with passed set to false.
  host.main_window = false;
  EXPECT_EQ(build_startup_smoke_receipt(host).error(), "main window not found");

  // This host manages no state. Its error text is the one handed to failure_smoke_receipt below,
  // which wraps it as JSON with passed false.
  FakeHost bare(dir.path());
  EXPECT_EQ(build_startup_smoke_receipt(bare).error(), "global hotkey state was not initialized");
  EXPECT_EQ(write_json(failure_smoke_receipt("global hotkey state was not initialized")),
            R"({"error":"global hotkey state was not initialized","passed":false})");
}

}  // namespace
}  // namespace zuvor::tray
