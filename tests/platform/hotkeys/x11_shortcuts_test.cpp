// The X11 global shortcuts on the session's display: a combination typed
// with xdotool reaches its handler on the layer's thread, with Caps Lock or
// Num Lock on too; a combination another client holds is refused and free
// again once that client lets go; a second registration of our own is
// refused. On a display of its own, whose keymap the test changes: the keys
// are grabbed where the keymap puts them, also after it changed. Skips
// without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <xcb/xcb.h>

#include "platform/display/private_xvfb.h"
#include "platform/hotkeys/global_shortcuts.h"

namespace zuvor::platform::hotkeys {
namespace {

// A handler answers within milliseconds; this only bounds a lost key.
constexpr auto kKeyArrival_s = std::chrono::seconds(10);

struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ShortcutState> events;

  ShortcutHandler handler() {
    return [this](ShortcutState state) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(state);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kKeyArrival_s, [&] { return events.size() >= count; });
  }
  std::vector<ShortcutState> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

int xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()); }

struct X11Shortcuts : ::testing::Test {
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  }
};

// Linux input codes.
constexpr std::uint16_t kKeyF7 = 65;
constexpr std::uint16_t kKeyJ = 36;
constexpr std::uint16_t kKey1 = 2;
constexpr std::uint16_t kKeyA = 30;

// One try of a typed combination after a keymap change: a handler answers
// within milliseconds, and a key typed before the layer followed the change
// is lost, so the combination is typed again after this.
constexpr auto kTry_ms = std::chrono::milliseconds(500);
constexpr int kTries = 20;

TEST_F(X11Shortcuts, ATypedCombinationPressesAndReleasesOnceWhateverTheLocks) {
  auto shortcuts = open_x11_shortcuts();
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Recorder recorder;
  const Shortcut combo{kControl | kAlt | kShift, kKeyF7};
  ASSERT_TRUE((*shortcuts)->register_shortcut(combo, recorder.handler()));
  ASSERT_EQ(xdotool("key ctrl+alt+shift+F7"), 0);
  ASSERT_TRUE(recorder.wait_for(2));
  EXPECT_EQ(recorder.taken(), (std::vector<ShortcutState>{ShortcutState::pressed, ShortcutState::released}));

  // Caps Lock on: the same combination still reaches us.
  ASSERT_EQ(xdotool("key Caps_Lock"), 0);
  const int typed = xdotool("key ctrl+alt+shift+F7");
  ASSERT_EQ(xdotool("key Caps_Lock"), 0);
  ASSERT_EQ(typed, 0);
  ASSERT_TRUE(recorder.wait_for(4));
  ASSERT_EQ(xdotool("key Num_Lock"), 0);
  const int typed_num = xdotool("key ctrl+alt+shift+F7");
  ASSERT_EQ(xdotool("key Num_Lock"), 0);
  ASSERT_EQ(typed_num, 0);
  ASSERT_TRUE(recorder.wait_for(6));
  EXPECT_EQ(recorder.taken().size(), 6u);

  // Another combination of the same key, and nothing for a key alone.
  ASSERT_TRUE((*shortcuts)->unregister_all());
  ASSERT_EQ(xdotool("key ctrl+alt+shift+F7"), 0);
  Recorder after;
  ASSERT_TRUE((*shortcuts)->register_shortcut(Shortcut{kSuper | kShift, kKey1}, after.handler()));
  ASSERT_EQ(xdotool("key super+shift+1"), 0);
  ASSERT_TRUE(after.wait_for(2));
  EXPECT_EQ(recorder.taken().size(), 6u) << "an unregistered combination still arrived";
}

// xdotool types a key symbol on the key that the keymap gives it, as a
// keyboard with those labels would.
TEST_F(X11Shortcuts, KeysAreGrabbedWhereTheKeymapPutsThem) {
  zuvor::testing::PrivateXvfb server;
  ASSERT_FALSE(server.display().empty()) << "no private X server";
  const std::string& display = server.display();
  // A server resets its keymap when its last client goes: this one stays.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> holder(xcb_connect(display.c_str(), nullptr),
                                                                      xcb_disconnect);
  ASSERT_EQ(xcb_connection_has_error(holder.get()), 0);
  auto tool = [&](const std::string& command) { return zuvor::testing::run_x_tool(display, command); };
  // Types until the recorder has `count` events (at least one press and
  // release more than before).
  auto typed = [&](Recorder& recorder, const std::string& keys, std::size_t count) {
    for (int i = 0; i < kTries; ++i) {
      if (tool("xdotool key " + keys) != 0) return false;
      std::unique_lock<std::mutex> lock(recorder.mutex);
      if (recorder.changed.wait_for(lock, kTry_ms, [&] { return recorder.events.size() >= count; })) return true;
    }
    return false;
  };

  // "1" and "2" trade keys before the shortcuts are registered: "1" is on
  // the key an evdev keymap calls 2.
  ASSERT_EQ(tool("xmodmap -e 'keycode 10 = 2 at' -e 'keycode 11 = 1 exclam'"), 0);
  auto shortcuts = open_x11_shortcuts(display.c_str());
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Recorder one, letter, two;
  ASSERT_TRUE((*shortcuts)->register_shortcut(Shortcut{kSuper | kShift, kKey1}, one.handler()));
  ASSERT_TRUE((*shortcuts)->register_shortcut(Shortcut{kControl | kAlt, kKeyA}, letter.handler()));
  ASSERT_TRUE((*shortcuts)->register_shortcut(Shortcut{kSuper | kShift, 3}, two.handler()));  // "2"
  ASSERT_EQ(tool("xdotool key super+shift+1"), 0);
  EXPECT_TRUE(one.wait_for(2)) << "\"1\" on a moved key";
  ASSERT_EQ(tool("xdotool key super+shift+2"), 0);
  EXPECT_TRUE(two.wait_for(2)) << "\"2\" on a moved key";
  ASSERT_EQ(tool("xdotool key ctrl+alt+a"), 0);
  EXPECT_TRUE(letter.wait_for(2));
  // Each reached its own handler only.
  EXPECT_EQ(one.taken().size(), 2u);
  EXPECT_EQ(two.taken().size(), 2u);

  // A French layout while they are registered: "a" is where a US keyboard
  // has "q", and "1" is shifted on its own key again.
  ASSERT_EQ(tool("setxkbmap fr"), 0);
  EXPECT_TRUE(typed(letter, "ctrl+alt+a", 4)) << "\"a\" after the layout change";
  EXPECT_TRUE(typed(one, "super+shift+1", 4)) << "\"1\" after the layout change";
}

TEST_F(X11Shortcuts, ACombinationHeldElsewhereIsRefusedUntilItIsReleased) {
  auto mine = open_x11_shortcuts();
  auto other = open_x11_shortcuts();  // another client of the server
  ASSERT_TRUE(mine && other);
  const Shortcut combo{kControl | kAlt | kShift, kKeyJ};
  Recorder theirs;
  ASSERT_TRUE((*other)->register_shortcut(combo, theirs.handler()));
  Recorder recorder;
  auto refused = (*mine)->register_shortcut(combo, recorder.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTakenByAnotherProgram);

  ASSERT_TRUE((*other)->unregister_all());
  ASSERT_TRUE((*mine)->register_shortcut(combo, recorder.handler()));
  auto twice = (*mine)->register_shortcut(combo, recorder.handler());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), kAlreadyRegistered);
  ASSERT_EQ(xdotool("key ctrl+alt+shift+j"), 0);
  ASSERT_TRUE(recorder.wait_for(2));
  EXPECT_TRUE(theirs.taken().empty());
}

}  // namespace
}  // namespace zuvor::platform::hotkeys
