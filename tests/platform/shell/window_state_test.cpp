// Saved window geometry: what the filter leaves out, the round trip through
// the file, and that a save replaces the file whole.
#include "platform/shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/file_io.h"
#include "support/json.h"
#include "support/test_env.h"

namespace zuvor::shell {
namespace {

using zuvor::testing::read_file;
using zuvor::testing::TempDir;

// Filter passed to each store in these tests: false only for "recorder-controls", so that label is
// kept out while any other passes.
bool not_controls(std::string_view label) { return label != "recorder-controls"; }

TEST(WindowState, RoundTripKeepsOnlyAdmittedWindows) {
  TempDir dir;
  // Nothing here creates the "config" folder, so the save below succeeds only if the folder gets
  // made on the way.
  auto file = dir.path() / "config" / ".window-state.json";
  WindowStateStore store(file, not_controls);
  ASSERT_TRUE(store.load());  // no file yet: empty
  store.remember("main", {10, 20, 900, 600, false, true, false});
  store.remember("recorder-controls", {1, 2, 432, 198, false, false, false});
  store.remember("camera-overlay", {24, 24, 148, 192, false, false, true});
  ASSERT_TRUE(store.save());

  // A second store on the same path has none of the remembered values in memory, so what it
  // returns must have come from the file.
  WindowStateStore again(file, not_controls);
  ASSERT_TRUE(again.load());
  auto main = again.saved("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->x, 10);
  EXPECT_EQ(main->width, 900);
  EXPECT_TRUE(main->decorated);
  EXPECT_TRUE(again.saved("camera-overlay")->fullscreen);
  EXPECT_FALSE(again.saved("recorder-controls"));
  // The raw text is searched because a filter applied while loading would also hide the label;
  // this shows that the save itself left it out.
  EXPECT_EQ(read_file(file)->find("recorder-controls"), std::string::npos);
}

TEST(WindowState, AFilteredLabelInTheFileIsNeverRestored) {
  TempDir dir;
  auto file = dir.path() / ".window-state.json";
  // Written by hand, since a filtering save would not produce this entry. The unnamed stream
  // closes at the end of the statement, so the text is on disk before the load.
  std::ofstream(file) << R"({"recorder-controls":{"width":1,"height":1,"x":0,"y":0}})";
  WindowStateStore store(file, not_controls);
  ASSERT_TRUE(store.load());
  EXPECT_FALSE(store.saved("recorder-controls"));
}

TEST(WindowState, MalformedFileIsAnErrorAndLeavesTheStoreEmpty) {
  TempDir dir;
  auto file = dir.path() / ".window-state.json";
  // In turn: broken syntax, valid JSON that is not an object, and a "main" entry whose width is a
  // string.
  for (const char* text : {"{", "[]", R"({"main":{"width":"wide","height":1,"x":0,"y":0}})"}) {
    std::ofstream(file) << text;
    WindowStateStore store(file, not_controls);
    EXPECT_FALSE(store.load()) << text;
    EXPECT_FALSE(store.saved("main")) << text;
  }
}

TEST(WindowState, AFifoInPlaceOfTheFileIsAnErrorNotAWait) {
  TempDir dir;
  auto file = dir.path() / ".window-state.json";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  WindowStateStore store(file, not_controls);
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "read " + file.string() + ": not a regular file");
}

TEST(WindowState, SaveReplacesTheFileAndLeavesNoTemporaryBehind) {
  TempDir dir;
  auto file = dir.path() / ".window-state.json";
  std::ofstream(file) << "old content that is much longer than the new one will be, padding padding padding";
  ASSERT_TRUE(write_file_atomically(file, "{}"));
  EXPECT_EQ(read_file(file), "{}");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Only the state file itself; a leftover temporary would make it 2.
  EXPECT_EQ(entries, 1);
}

TEST(WindowState, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  auto file = dir.path() / "state.json";
  std::ofstream(file) << "old";
  // A folder where the new file would be renamed to cannot be replaced by
  // a file: the rename fails and the temporary goes away.
  auto blocked = dir.path() / "blocked";
  std::filesystem::create_directories(blocked / "child");
  EXPECT_FALSE(write_file_atomically(blocked, "new"));
  EXPECT_EQ(read_file(file), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // "state.json" and "blocked"; the iterator does not descend, so "child" is not counted.
  EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace zuvor::shell
