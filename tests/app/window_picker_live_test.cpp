// The window picker of the assembled application on the session's display
// names each window's program as its WM_CLASS gives it, also for a program
// that does not name its process: no row reads "Unknown app" for it.
#include <gtest/gtest.h>

#include <string>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "platform/display/test_window.h"
#include "platform/shell/live_app.h"
#include "support/json.h"

namespace zuvor::app {
namespace {

using testing::page_ipc;
using zuvor::testing::LiveApp;
using zuvor::testing::TestWindow;

struct WindowPickerLive : testing::AssembledAppTest {};

TEST_F(WindowPickerLive, RowsNameTheProgramByItsClass) {
  auto window = TestWindow::start(
      {.title = "Shopping list", .class_name = "Notes", .width = 300, .height = 200, .names_its_process = false});
  ASSERT_TRUE(window);
  const std::string row = "document.querySelector('[data-zuvor-window=\"" + std::to_string(window->id()) + "\"]')";
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main"));
        ASSERT_EQ(l.eval("main", page_ipc("show_window_picker", "{requestId: 'names', purpose: 'capture'}")).value(),
                  Json(nullptr));
        ASSERT_TRUE(l.wait_loaded("window-picker-names"));
        ASSERT_TRUE(l.wait_until("window-picker-names", "return " + row + " !== null;"))
            << "the picker has no row for the window";
        auto text = l.eval("window-picker-names", "return " + row + ".innerText.trim();");
        ASSERT_TRUE(text) << text.error();
        const std::string shown = text->get<std::string>();
        EXPECT_EQ(shown.rfind("Notes\n", 0), 0u) << shown;
        EXPECT_NE(shown.find("Shopping list"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Unknown app"), std::string::npos) << shown;
        l.app().request_exit(0);
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace zuvor::app
