// The debugger window in the program: Ctrl+Shift+D in the main window opens
// it, it shows what the main page holds, and a JWT the main page keeps under
// a key that names no secret reads "[redacted]" in it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "platform/shell/live_app.h"
#include "platform/shell/x11_probe.h"
#include "support/json.h"

namespace zuvor::app {
namespace {

using zuvor::testing::eventually;
using zuvor::testing::LiveApp;
using zuvor::testing::x_window_state;

struct DebuggerFixture : testing::AssembledAppTest {};

// A JWT as the backend hands them out: header, payload, signature.
const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyX2xpdmUiLCJleHAiOjE5MDAwMDAwMDB9.bGl2ZS1zaWduYXR1cmU";
const std::string kInnocentKey = "zuvor-live-note";

// A key press reaches the window that has the focus, and a window another
// test maps may take it between the activation and the key: the press is
// given again until the window shows.
constexpr int kPressAttempts = 5;
constexpr auto kWindowShows_ms = std::chrono::milliseconds(4000);

TEST_F(DebuggerFixture, TheShortcutOpensTheDebuggerWhichShowsTheMainPageRedacted) {
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        ASSERT_TRUE(l.eval("main", "localStorage.setItem('" + kInnocentKey + "', '" + kJwt + "'); return true;"));

        unsigned long main_xid = 0;
        ASSERT_TRUE(eventually([&] {
          main_xid = l.on_main([] { return zuvor::testing::xid_of("main"); });
          return main_xid != 0 && x_window_state(main_xid).viewable;
        })) << "the main window never showed";
        const std::string press =
            "timeout 20 xdotool windowactivate --sync " + std::to_string(main_xid) + " key ctrl+shift+d";
        auto debugger_shown = [&] {
          return l.on_main([&] {
            shell::Window* w = app->window("debugger");
            return w != nullptr && w->is_visible();
          });
        };
        bool opened = false;
        for (int attempt = 0; attempt < kPressAttempts && !opened; ++attempt) {
          (void)std::system(press.c_str());
          opened = eventually(debugger_shown, kWindowShows_ms);
        }
        ASSERT_TRUE(opened) << "Ctrl+Shift+D opened no debugger window";

        // Its first snapshot comes from the main window's page.
        ASSERT_TRUE(l.wait_until("debugger",
                                 "return (document.querySelector('[data-zuvor-part=\"debugger-status\"]')"
                                 "?.textContent ?? '').startsWith('updated ');"));

        // The storage row of that key, clicked where it shows.
        auto where = l.eval("debugger", R"(
          const row = [...document.querySelectorAll('[data-zuvor-part="debugger-row"]')]
            .find((r) => r.textContent.includes(')" +
                                            kInnocentKey + R"('));
          if (!row) return null;
          row.scrollIntoView({block: 'center'});
          const box = row.getBoundingClientRect();
          return {x: Math.round(box.left + 24), y: Math.round(box.top + box.height / 2)};)");
        ASSERT_TRUE(where) << where.error();
        ASSERT_TRUE(where->is_object()) << "no row for " << kInnocentKey;
        unsigned long debugger_xid = l.on_main([] { return zuvor::testing::xid_of("debugger"); });
        const std::string click = "xdotool mousemove --window " + std::to_string(debugger_xid) + " " +
                                  std::to_string((*where)["x"].get<int>()) + " " +
                                  std::to_string((*where)["y"].get<int>()) + " click 1";
        ASSERT_EQ(std::system(click.c_str()), 0);

        EXPECT_TRUE(l.wait_until("debugger",
                                 "return document.querySelector('[data-zuvor-part=\"debugger-value\"]')"
                                 "?.textContent === '[redacted]';"))
            << l.eval("debugger", "return document.body.innerText;").value_or(Json()).dump();
        auto shown = l.eval("debugger", "return document.body.innerText;");
        ASSERT_TRUE(shown) << shown.error();
        const std::string text = shown->get<std::string>();
        EXPECT_NE(text.find("Zuvor Debugger"), std::string::npos) << text;
        EXPECT_NE(text.find(kInnocentKey), std::string::npos) << text;
        EXPECT_EQ(text.find(kJwt.substr(0, 40)), std::string::npos) << text;
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace zuvor::app
