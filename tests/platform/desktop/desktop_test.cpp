// The desktop services' parts that need no display: the start-at-login
// entry, its watchers, and the buttons' mnemonics of the message boxes.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/desktop/autostart.h"
#include "platform/desktop/message_box.h"
#include "support/file_io.h"
#include "support/test_env.h"

namespace zuvor::platform::desktop {
namespace {

using zuvor::testing::ScopedEnv;
using zuvor::testing::TempDir;

TEST(Autostart, ExecArgumentsAreQuotedForTheDesktopEntryFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/zuvor", "/usr/bin/zuvor"},
      {"/opt/My Apps/zuvor", "\"/opt/My Apps/zuvor\""},
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
      {"/opt/$x/`y`", "\"/opt/\\\\$x/\\\\`y\\\\`\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%/zuvor", "/opt/100%%/zuvor"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_argument(path), exec) << path;
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  const auto entry_file = home.path() / "config" / "autostart" / "com.example.app.desktop";
  EXPECT_EQ(autostart_enabled("com.example.app"), false);
  EXPECT_TRUE(disable_autostart("com.example.app"));  // nothing to remove is no error

  ASSERT_TRUE(enable_autostart({"com.example.app", "Example", "/opt/Example App/example"}));
  auto text = zuvor::testing::read_file(entry_file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Example\nExec=\"/opt/Example App/example\"\n"
            "Terminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart_enabled("com.example.app"), true);

  // A desktop's settings switch an entry off without deleting it.
  std::ofstream(entry_file, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart_enabled("com.example.app"), false);

  ASSERT_TRUE(disable_autostart("com.example.app"));
  EXPECT_FALSE(std::filesystem::exists(entry_file));
  EXPECT_FALSE(enable_autostart({"com.example.app", "Example", "/opt/line\nbreak"}));
}

// The tray and the pages share one Autostart: a change through it reaches
// every watcher still watching, with the new state, once it is on disk.
TEST(Autostart, ChangesReachTheWatchersUntilTheirWatchEnds) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  Autostart autostart("com.example.app", "Example");
  std::vector<std::pair<bool, bool>> heard;  // (enabled, on disk)
  auto record = [&](bool enabled) {
    heard.emplace_back(enabled, std::filesystem::exists(home.path() / "config/autostart/com.example.app.desktop"));
  };
  Autostart::Watch tray = autostart.watch(record);
  {
    Autostart::Watch page = autostart.watch(record);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(heard, (std::vector<std::pair<bool, bool>>{{true, true}, {true, true}}));
  }
  heard.clear();
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(heard, (std::vector<std::pair<bool, bool>>{{false, false}}));

  // What the enable wrote is the program's own entry, which is_enabled
  // reads back through a second object of the same identifier.
  ASSERT_TRUE(autostart.enable());
  auto text = zuvor::testing::read_file(home.path() / "config/autostart/com.example.app.desktop");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nName=Example\n"), std::string::npos) << *text;
  EXPECT_EQ(Autostart("com.example.app", "Other").is_enabled(), true);

  // A change that failed is no change.
  heard.clear();
  std::filesystem::remove_all(home.path() / "config");
  ASSERT_TRUE(write_file(home.path() / "config", "a file where the folder should be"));
  EXPECT_FALSE(autostart.enable());
  EXPECT_TRUE(heard.empty());

  // A watch may outlive its Autostart.
  Autostart::Watch late;
  {
    Autostart gone("com.example.app", "Example");
    late = gone.watch(record);
  }
}

TEST(MessageBox, EachButtonGetsALetterOfItsOwnAndShowsItsUnderscores) {
  struct Case {
    std::vector<std::string> labels;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"Stop and Save", "Quit Anyway", "Cancel"}, {"_Stop and Save", "_Quit Anyway", "_Cancel"}},
      {{"Save", "Stop", "Start"}, {"_Save", "S_top", "St_art"}},
      {{"snake_case", "OK"}, {"_snake__case", "_OK"}},
      {{"42", "4 2"}, {"42", "4 2"}},
  };
  for (const Case& c : cases) {
    std::string taken;
    std::vector<std::string> shown;
    for (const std::string& label : c.labels) shown.push_back(mnemonic_label(label, taken));
    EXPECT_EQ(shown, c.shown) << c.labels[0];
  }
}

}  // namespace
}  // namespace zuvor::platform::desktop
