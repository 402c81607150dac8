// The account token commands through the dispatcher, on the session's
// keyring and the entry of the built-in service name: the page's document
// round trip, the argument rule, and the legacy file's removal.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/dispatcher.h"
#include "dispatch_helpers.h"
#include "support/test_env.h"
#include "transfer/account_tokens.h"

namespace zuvor::commands {
namespace {

using testing::call;
using testing::text_of;
namespace fs = std::filesystem;

TEST(AccountCommands, TheDocumentRoundTripsThroughTheBuiltInEntry) {
  // Without the variable the test is skipped, because the commands below write to and clear a real
  // keyring entry.
  if (std::getenv("ZUVOR_SESSION_KEYRING_PASSWORD") == nullptr) GTEST_SKIP() << "no session keyring";
  testing::RecordingSink sink;
  Dispatcher dispatcher{sink};
  // Clearing first drops whatever an earlier run left in the entry, so the null from the next load
  // means empty.
  EXPECT_EQ(text_of(call(dispatcher, "clear_refresh_token").answer), "null");
  EXPECT_EQ(text_of(call(dispatcher, "load_refresh_token").answer), "null");
  const std::string document = R"({"accounts":[{"id":"u1","token":"t"}]})";
  // The document is saved with a line feed at its end, which the loads below expect to be gone.
  EXPECT_EQ(text_of(call(dispatcher, "save_refresh_token", write_json(Json{{"token", document + "\n"}})).answer),
            "null");
  EXPECT_EQ(text_of(call(dispatcher, "load_refresh_token").answer), write_json(Json(document)));
  EXPECT_EQ(text_of(call(dispatcher, "save_refresh_token", R"({"token":5})").answer),
            "error:invalid args `token` for command `save_refresh_token`: invalid type: integer `5`, expected a "
            "string");
  // A refused save must leave the stored document as it was, so the same text is loaded again.
  EXPECT_EQ(text_of(call(dispatcher, "load_refresh_token").answer), write_json(Json(document)));
  EXPECT_EQ(text_of(call(dispatcher, "clear_refresh_token").answer), "null");
  // Clearing an entry that is already empty still answers null, not an error.
  EXPECT_EQ(text_of(call(dispatcher, "clear_refresh_token").answer), "null");
  EXPECT_EQ(text_of(call(dispatcher, "load_refresh_token").answer), "null");
}

TEST(AccountCommands, TheLegacyFileGoesAndTheDataFolderIsMade) {
  zuvor::testing::TempDir home;
  zuvor::testing::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
  testing::RecordingSink sink;
  Dispatcher dispatcher{sink};
  // Nothing has made the data folder yet. This first call has no file to remove and must still
  // succeed and create the folder, or the directory listing below would throw.
  EXPECT_EQ(text_of(call(dispatcher, "cleanup_legacy_device_token").answer), "null");
  fs::path data_dir;
  for (const auto& entry : fs::directory_iterator(home.path() / "data")) data_dir = entry.path();
  ASSERT_FALSE(data_dir.empty());
  // The stream is a temporary, so the file is written and closed before the next command runs.
  std::ofstream(data_dir / "device-token") << "old";
  EXPECT_EQ(text_of(call(dispatcher, "cleanup_legacy_device_token").answer), "null");
  EXPECT_FALSE(fs::exists(data_dir / "device-token"));
}

}  // namespace
}  // namespace zuvor::commands
