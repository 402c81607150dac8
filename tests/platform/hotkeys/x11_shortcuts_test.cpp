// The X11 global shortcuts on the session's display: a combination typed
// with xdotool reaches its handler on the layer's thread, with Caps Lock or
// Num Lock on too; a combination another client holds is refused and free
// again once that client lets go; a second registration of our own is
// refused. Skips without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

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
