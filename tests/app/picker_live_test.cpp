// The file pickers of the assembled application on the session's display:
// a page's call opens the real dialog, which this test drives as a user
// would (Ctrl+L, type a path, click Open; or click Cancel), and the call
// answers the chosen path or null.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "context/web_assets.h"
#include "platform/shell/live_app.h"
#include "support/json.h"
#include "support/test_env.h"

namespace zuvor::app {
namespace {

using zuvor::testing::LiveApp;

struct PickerFixture : testing::AssembledAppTest {};

// Starts the command in the page without waiting for it; its answer lands
// in window.__picked.
std::string start_pick(const std::string& command, const std::string& args) {
  return "window.__picked = null; fetch('/ipc/" + command +
         "', {method: 'POST', headers: {'content-type': 'application/json'}, body: " + args +
         "}).then(async (r) => { window.__picked = {status: r.status, text: await r.text()}; }); return true;";
}

// Waits for the dialog of this title to be on screen and focused, then
// sends it the keys. The dialog takes a moment to appear; 30 s bounds a
// lost one.
int drive_dialog(const std::string& title, const std::string& keys) {
  const std::string command =
      "timeout 30 xdotool search --sync --onlyvisible --name '^" + title + "$' windowactivate --sync " + keys;
  return std::system(command.c_str());
}

TEST_F(PickerFixture, TheChosenPathComesBackAndCancelAnswersNull) {
  const std::filesystem::path picture = home.path() / "holiday photo.png";
  std::ofstream(picture) << "not really a picture";
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));

        ASSERT_TRUE(l.eval("main", start_pick("pick_import_file", "'{}'")));
        // Cancel, at the bottom right of the dialog GTK centres on the screen.
        ASSERT_EQ(drive_dialog("Import to Zuvor", "mousemove 1369 947 sleep 0.5 click 1"), 0);
        ASSERT_TRUE(l.wait_until("main", "return window.__picked !== null;"));
        auto cancelled = l.eval("main", "return window.__picked;");
        ASSERT_TRUE(cancelled) << cancelled.error();
        EXPECT_EQ((*cancelled)["status"], 200) << *cancelled;
        EXPECT_EQ((*cancelled)["text"], "null") << *cancelled;

        ASSERT_TRUE(l.eval("main", start_pick("pick_import_file", "'{}'")));
        ASSERT_EQ(drive_dialog("Import to Zuvor",
                               "key --clearmodifiers ctrl+l sleep 2 type --delay 60 '" + picture.string() + "'"),
                  0);
        // Open, beside Cancel.
        ASSERT_EQ(drive_dialog("Import to Zuvor", "sleep 1 mousemove 1458 947 sleep 0.5 click 1"), 0);
        ASSERT_TRUE(l.wait_until("main", "return window.__picked !== null;"));
        auto chosen = l.eval("main", "return window.__picked;");
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ((*chosen)["status"], 200) << *chosen;
        EXPECT_EQ((*chosen)["text"], write_json(Json(picture.string()))) << *chosen;
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace zuvor::app
