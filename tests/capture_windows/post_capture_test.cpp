// The post-capture panel over a fake shell: the payload's strict reading and
// its written form, the panel's place on the monitor under the pointer, the
// update rule and the two relays' payloads.
#include "capture_windows/post_capture.h"

#include <gtest/gtest.h>

#include "capture_windows/fake_shell.h"

namespace zuvor::capture_windows {
namespace {

using testing::FakeShell;
using testing::FakeWindow;

// The samples have to be valid JSON, since the parse result is taken unchecked. The errors in the
// table are then the decoder's and not the parser's.
Json parsed(std::string_view text) { return parse_json(text).value(); }

// Decodes and writes out again, giving one text for either outcome. The "error: " prefix lets a
// single column hold both the expected JSON and the expected failures.
std::string read_back(std::string_view text) {
  auto decoded = decode_post_capture_hud_payload(parsed(text));
  return decoded ? write_json(to_json(*decoded)) : "error: " + decoded.error();
}

TEST(PostCaptureHudPayload, ReadingAndWriting) {
  struct Case {
    std::string_view given;
    // A text starting with "…" is compared with the end of the result only; the others must match
    // in full.
    std::string expected;
  };
  // autoCloseMs takes whole numbers from 0 to 18446744073709551615, the largest 64-bit value; one
  // more is refused, and so is 5000.0, because it is written as a floating point number. An absent
  // optional field is written as null, while an empty text stays empty. When several required keys
  // are missing, the first in field order is named: with only viewerUrl given, that is shareId.
  const Case cases[] = {
      // The three required keys read back with nine, in the written order.
      {R"({"contentType":"video/mp4","viewerUrl":"https://v/1","shareId":"s1"})",
       R"({"shareId":"s1","viewerUrl":"https://v/1","title":null,"contentType":"video/mp4","previewUrl":null,)"
       R"("processingState":null,"processingPhase":null,"notice":null,"autoCloseMs":null})"},
      // Other keys are dropped whatever they hold; empty texts pass.
      {R"({"shareId":"","viewerUrl":"v","contentType":"c","extra":{"a":[1]},"title":"","autoCloseMs":8000})",
       R"({"shareId":"","viewerUrl":"v","title":"","contentType":"c","previewUrl":null,)"
       R"("processingState":null,"processingPhase":null,"notice":null,"autoCloseMs":8000})"},
      {R"({"shareId":"s","viewerUrl":"v","contentType":"c","autoCloseMs":0})", R"(…"autoCloseMs":0})"},
      {R"({"shareId":"s","viewerUrl":"v","contentType":"c","autoCloseMs":18446744073709551615})",
       R"(…"autoCloseMs":18446744073709551615})"},
      {R"({"shareId":"s","viewerUrl":"v","contentType":"c","autoCloseMs":-1})",
       "error: invalid value: integer `-1`, expected a non-negative integer"},
      {R"({"shareId":"s","viewerUrl":"v","contentType":"c","autoCloseMs":1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"shareId":"s","viewerUrl":"v","contentType":"c","autoCloseMs":5000.0})",
       "error: invalid type: floating point `5000.0`, expected u64"},
      {R"({"shareId":"s","viewerUrl":"v","contentType":"c","autoCloseMs":"5000"})",
       R"(error: invalid type: string "5000", expected u64)"},
      {R"({"shareId":"s","viewerUrl":"v","contentType":"c","autoCloseMs":18446744073709551616})",
       "error: invalid value: integer `18446744073709551616`, expected an integer of at most 64 bits"},
      {R"({"shareId":"s","viewerUrl":null,"contentType":"c"})", "error: invalid type: null, expected a string"},
      {R"({"shareId":"s","viewerUrl":"v"})", "error: missing field `contentType`"},
      {R"({"viewerUrl":"v"})", "error: missing field `shareId`"},
      {R"({"shareId":"s","viewerUrl":"v","contentType":"c","notice":5})",
       "error: invalid type: integer `5`, expected a string"},
      // Arrays: at least the first five fields, at most nine.
      {R"(["s","v",null,"c",null])",
       R"({"shareId":"s","viewerUrl":"v","title":null,"contentType":"c","previewUrl":null,)"
       R"("processingState":null,"processingPhase":null,"notice":null,"autoCloseMs":null})"},
      {R"(["s","v","t","c","p","ready","upload","n",5])",
       R"({"shareId":"s","viewerUrl":"v","title":"t","contentType":"c","previewUrl":"p",)"
       R"("processingState":"ready","processingPhase":"upload","notice":"n","autoCloseMs":5})"},
      {R"(["s","v",null,"c"])", "error: invalid length 4, expected struct PostCaptureHudPayload with 9 elements"},
      {R"(["s","v",null,"c",null,null,null,null,null,null])",
       "error: invalid length 10, expected fewer elements in array"},
      {R"(null)", "error: invalid type: null, expected struct PostCaptureHudPayload"},
      {R"("s")", R"(error: invalid type: string "s", expected struct PostCaptureHudPayload)"},
  };
  for (const Case& c : cases) {
    const std::string got = read_back(c.given);
    if (c.expected.starts_with("…")) {
      // The mark is cut off by its size in bytes, because "…" takes several bytes in UTF-8 and
      // dropping a single char would leave part of it behind.
      EXPECT_TRUE(got.ends_with(c.expected.substr(std::string_view("…").size()))) << c.given << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.given;
    }
  }
}

TEST(PostCaptureHudPayload, PanelPlacementOnTheWholeMonitor) {
  struct Case {
    LogicalRect monitor;
    Point expected;
  };
  // The 360x280 panel keeps 24 from the right edge and 96 from the bottom. On the first monitor
  // that is 1920 + 1280 - 360 - 24 = 2816 and 1024 - 280 - 96 = 648. The monitor's own origin is
  // added, so the third case gives a negative x.
  const Case cases[] = {
      {{1920, 0, 1280, 1024}, {2816, 648}},
      {{0, 0, 1920, 1080}, {1536, 704}},
      {{-1280, 100, 1280, 720}, {-384, 444}},
  };
  for (const Case& c : cases) EXPECT_EQ(post_capture_panel_position(c.monitor), c.expected) << c.monitor.x;
}

// Fills the three required fields and, if given, the title. The remaining optional fields stay
// without value and are written as null.
PostCaptureHudPayload payload_of(std::string share_id, std::optional<std::string> title = std::nullopt) {
  PostCaptureHudPayload p;
  p.share_id = std::move(share_id);
  // Reads p.share_id and not the parameter, which the line above has moved from. Swapping the two
  // lines would leave the id out of the URL.
  p.viewer_url = "https://view/" + p.share_id;
  p.content_type = "video/mp4";
  p.title = std::move(title);
  return p;
}

// Each test gets its own shell and an empty slot. The pointer starts on the second monitor, so a
// panel placed on the primary by mistake would show in the expected positions.
struct PanelShell : ::testing::Test {
  FakeShell shell;
  HudPayloadSlot slot;
  PanelShell() {
    // Both scales are 1, so physical and logical figures are the same and the positions below need
    // no division.
    shell.monitors = {{std::nullopt, 0, 0, 1920, 1080, 1}, {std::nullopt, 1920, 0, 1280, 1024, 1}};
    shell.primary = shell.monitors[0];
    shell.cursor = Point{2000, 10};
  }
};

// Showing stores the payload in the slot, builds the panel if there is none, sizes and places it,
// shows it and then sends the payload as an event.
TEST_F(PanelShell, ShowBuildsOncePlacesUnderThePointerAndSendsThePayload) {
  EXPECT_FALSE(slot.get());
  ASSERT_TRUE(show_post_capture_hud(shell, slot, payload_of("s1")));
  const FakeWindow& panel = shell.at("post-capture-hud");
  EXPECT_EQ(panel.settings.url, "index.html?overlay=post-capture");
  EXPECT_EQ(panel.settings.title, "Zuvor");
  EXPECT_FALSE(panel.settings.focused);
  EXPECT_TRUE(panel.settings.transparent && panel.settings.always_on_top && panel.settings.skip_taskbar);
  EXPECT_FALSE(panel.excluded);  // captures may show it
  // The log is compared whole, so the order counts: size and place come before show, and the event
  // after it. There is no focus entry, since the panel appears without taking the focus.
  EXPECT_EQ(shell.log, (std::vector<std::string>{
                           "build post-capture-hud",
                           "post-capture-hud size 360x280",
                           "post-capture-hud position 2816,648",
                           "post-capture-hud sticky",
                           "post-capture-hud show",
                           "emit zuvor:post-capture-hud " + write_json(to_json(payload_of("s1"))),
                       }));
  EXPECT_EQ(slot.get(), payload_of("s1"));

  // Reused, placed again, the new payload sent; no monitor keeps the place.
  shell.log.clear();
  // The place is worked out anew at each show. On the first monitor it becomes 1920 - 360 - 24 =
  // 1536 and 1080 - 280 - 96 = 704.
  shell.cursor = Point{10, 10};
  ASSERT_TRUE(show_post_capture_hud(shell, slot, payload_of("s2")));
  EXPECT_EQ(shell.of("post-capture-hud"),
            (std::vector<std::string>{"size 360x280", "position 1536,704", "sticky", "show"}));
  shell.log.clear();
  // Both the list and the primary have to go, as either one would still give the panel a monitor.
  // Size and position are then skipped, and the panel is shown where it was last put.
  shell.monitors.clear();
  shell.primary.reset();
  ASSERT_TRUE(show_post_capture_hud(shell, slot, payload_of("s3")));
  EXPECT_EQ(shell.of("post-capture-hud"), (std::vector<std::string>{"sticky", "show"}));

  // Closing keeps the window and the payload.
  ASSERT_TRUE(close_post_capture_hud(shell));
  EXPECT_FALSE(shell.at("post-capture-hud").visible);
  // The slot outlives the hiding, so a payload in it does not mean that the panel is on screen.
  EXPECT_EQ(slot.get(), payload_of("s3"));
}

// Built ahead at start-up: hidden, nothing sent, and the first show only
// places and shows that window.
TEST_F(PanelShell, APanelPreparedAheadIsShownWithoutABuild) {
  auto prepared = prepare_post_capture_hud(shell);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(shell.log, (std::vector<std::string>{"build post-capture-hud"}));
  EXPECT_FALSE(shell.at("post-capture-hud").visible);
  EXPECT_TRUE(shell.events.empty());
  // A second call hands back the same window and builds nothing, so preparing may be repeated.
  auto again = prepare_post_capture_hud(shell);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *prepared);

  // From here on a build entry would mean that the prepared panel had not been used.
  shell.log.clear();
  ASSERT_TRUE(show_post_capture_hud(shell, slot, payload_of("s1")));
  EXPECT_EQ(shell.log, (std::vector<std::string>{
                           "post-capture-hud size 360x280",
                           "post-capture-hud position 2816,648",
                           "post-capture-hud sticky",
                           "post-capture-hud show",
                           "emit zuvor:post-capture-hud " + write_json(to_json(payload_of("s1"))),
                       }));
  // The fixture's shell already has the panel, so a refused build can only be reached in a shell
  // without one.
  FakeShell fresh;
  fresh.refuse = {"build"};
  EXPECT_EQ(prepare_post_capture_hud(fresh).error(), "build post-capture hud: build refused");
}

// The slot is filled before the first step that can fail, so the payload is kept whichever step is
// refused. The event comes last and is not sent after a failure.
TEST_F(PanelShell, ShowFailuresKeepThePayload) {
  struct Case {
    std::set<std::string> refuse;
    std::string monitors_error;
    std::string expected;
  };
  // A monitor list that cannot be read stops the show, unlike an empty list, which merely leaves
  // the panel where it is.
  const Case cases[] = {
      {{"build"}, "", "build post-capture hud: build refused"},
      {{}, "no display", "available_monitors: no display"},
      {{"size"}, "", "size post-capture hud: size refused"},
      {{"position"}, "", "position post-capture hud: position refused"},
      {{"show"}, "", "show post-capture hud: show refused"},
  };
  for (const Case& c : cases) {
    // A new shell for each case, because a panel left by an earlier one would be reused and the
    // build not reached. The copied monitors are enough to get to the size and position steps.
    FakeShell fresh;
    fresh.monitors = shell.monitors;
    fresh.refuse = c.refuse;
    fresh.monitors_error = c.monitors_error;
    HudPayloadSlot fresh_slot;
    EXPECT_EQ(show_post_capture_hud(fresh, fresh_slot, payload_of("s")).error(), c.expected);
    EXPECT_EQ(fresh_slot.get(), payload_of("s")) << c.expected;
    EXPECT_TRUE(fresh.events.empty()) << c.expected;
  }
  // Sticky and the event failing are skipped.
  shell.refuse = {"sticky", "emit"};
  EXPECT_TRUE(show_post_capture_hud(shell, slot, payload_of("s")));
  EXPECT_TRUE(shell.at("post-capture-hud").visible);
  // With no panel built there is nothing to hide, and closing counts as done.
  FakeShell no_panel;
  EXPECT_TRUE(close_post_capture_hud(no_panel));
  // Replaces the earlier refusals. The panel exists by now, so hide is really attempted and its
  // failure is passed on.
  shell.refuse = {"hide"};
  EXPECT_EQ(close_post_capture_hud(shell).error(), "hide post-capture hud: hide refused");
}

// An update is taken when the panel exists, is known to be visible and the slot holds the same
// share id. Otherwise it is dropped without an error, leaving the slot as it was and sending no
// event.
TEST_F(PanelShell, UpdatesReachOnlyAVisiblePanelOfTheSameShare) {
  // No panel yet.
  update_post_capture_hud(shell, slot, payload_of("s1"));
  EXPECT_FALSE(slot.get());
  ASSERT_TRUE(show_post_capture_hud(shell, slot, payload_of("s1", "first")));
  shell.events.clear();

  // The panel is visible here, so the differing share id alone stops this update.
  update_post_capture_hud(shell, slot, payload_of("other", "x"));
  EXPECT_EQ(slot.get(), payload_of("s1", "first"));
  EXPECT_TRUE(shell.events.empty());

  // The same share replaces everything, fields it leaves without value too.
  update_post_capture_hud(shell, slot, payload_of("s1"));
  // The title "first" is gone: the new payload replaces the old one as a whole and is not merged
  // into it.
  EXPECT_EQ(slot.get(), payload_of("s1"));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].second, to_json(payload_of("s1")));

  // If the shell cannot tell whether the panel is visible, it counts as hidden. The "unread" title
  // is dropped although the panel is on screen.
  shell.refuse = {"visible"};
  update_post_capture_hud(shell, slot, payload_of("s1", "unread"));
  shell.refuse.clear();
  ASSERT_TRUE(close_post_capture_hud(shell));
  // The share id still matches the slot after closing, so it is the hidden panel that makes this
  // update drop.
  update_post_capture_hud(shell, slot, payload_of("s1", "hidden"));
  EXPECT_EQ(slot.get(), payload_of("s1"));
  // The one event is from the accepted update; neither of the last two added another.
  EXPECT_EQ(shell.events.size(), 1u);
}

// The keys come out in alphabetical order, unlike the panel's payload, which keeps its field
// order. Values that are not given are written as null and not left out.
TEST_F(PanelShell, RelaysCarrySortedPayloadsToTheMainPage) {
  ASSERT_TRUE(open_zuvo_in_main(shell, "s1", std::nullopt, std::nullopt, std::nullopt));
  // The main window is brought to the front before the event goes out, so the order of the two
  // entries matters.
  EXPECT_EQ(shell.log, (std::vector<std::string>{
                           "main show focus",
                           R"(emit zuvor:open-share-in-main {"action":null,"previewUrl":null,"requestId":null,)"
                           R"("shareId":"s1"})",
                       }));
  shell.log.clear();
  // The arguments after the share id are action, request id and preview URL, which is not the
  // order in which they are written. Giving all three distinct values would reveal a swap.
  ASSERT_TRUE(open_zuvo_in_main(shell, "s1", "open", "r1", "https://p"));
  EXPECT_EQ(shell.log.back(), R"(emit zuvor:open-share-in-main {"action":"open","previewUrl":"https://p",)"
                              R"("requestId":"r1","shareId":"s1"})");

  // Discard does not show the main window.
  shell.log.clear();
  // The empty argument is the viewer URL and the last one the request id, again unlike the written
  // order.
  ASSERT_TRUE(discard_zuvo_from_hud(shell, "s1", std::nullopt, "r2"));
  EXPECT_EQ(shell.log, (std::vector<std::string>{R"(emit zuvor:discard-share-from-hud {"requestId":"r2",)"
                                                 R"("shareId":"s1","viewerUrl":null})"}));

  // The error text names the event without the "zuvor:" prefix that the event itself carries.
  shell.refuse = {"emit"};
  EXPECT_EQ(open_zuvo_in_main(shell, "s", std::nullopt, std::nullopt, std::nullopt).error(),
            "emit open-share-in-main: emit refused");
  EXPECT_EQ(discard_zuvo_from_hud(shell, "s", "v", "r").error(), "emit discard-share-from-hud: emit refused");
  // Two failures have two texts: a main window that exists but cannot be shown is "not found", and
  // one that does not exist is "missing". Discarding does not show the window, so it is checked
  // against the second alone.
  shell.refuse = {"main show"};
  EXPECT_EQ(open_zuvo_in_main(shell, "s", std::nullopt, std::nullopt, std::nullopt).error(), "main window not found");
  shell.refuse.clear();
  shell.main.exists = false;
  EXPECT_EQ(open_zuvo_in_main(shell, "s", std::nullopt, std::nullopt, std::nullopt).error(), "main window missing");
  EXPECT_EQ(discard_zuvo_from_hud(shell, "s", "v", "r").error(), "main window missing");
}

}  // namespace
}  // namespace zuvor::capture_windows
