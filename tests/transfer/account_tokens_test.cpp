// The account's entry in the session's real keyring (gnome-keyring over the
// Secret Service): load, save and clear with their trimming and their
// missing-entry answers, the size limit our layer enforces, the item as
// other programs see it, a locked keyring and an unreachable one, and the
// removal of the legacy file.
#include "transfer/account_tokens.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/test_env.h"

namespace zuvor::transfer {
namespace {

namespace fs = std::filesystem;

// Skips outside scripts/session: only its keyring is unlocked and private.
#define REQUIRE_SESSION_KEYRING()                                                               \
  do {                                                                                          \
    if (std::getenv("ZUVOR_SESSION_KEYRING_PASSWORD") == nullptr) GTEST_SKIP() << "no session"; \
  } while (0)

struct KeyringFixture : ::testing::Test {
  // An entry of this case's own, so that cases never see each other's.
  CredentialEntryName name{"com.tarvelin.test." +
                           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
                           std::to_string(::getpid())};

  void SetUp() override { REQUIRE_SESSION_KEYRING(); }
  void TearDown() override { static_cast<void>(clear_refresh_token(name)); }

  std::string loaded() {
    auto token = load_refresh_token(name);
    if (!token) return "error: " + token.error();
    return *token ? **token : "null";
  }
};

TEST_F(KeyringFixture, SaveLoadAndClearRoundTripWithTrimming) {
  EXPECT_EQ(loaded(), "null");
  ASSERT_TRUE(save_refresh_token("{\"accounts\":[1]}\n", name));
  EXPECT_EQ(loaded(), "{\"accounts\":[1]}");
  // Replaced, not added: one item.
  ASSERT_TRUE(save_refresh_token("\xe3\x80\x80 second \t", name));
  EXPECT_EQ(loaded(), "second");
  ASSERT_TRUE(save_refresh_token(" \n\t\xc2\xa0", name));
  EXPECT_EQ(loaded(), "null");
  ASSERT_TRUE(save_refresh_token("", name));
  EXPECT_EQ(loaded(), "null");
  ASSERT_TRUE(save_refresh_token("back", name));
  EXPECT_TRUE(clear_refresh_token(name));
  EXPECT_EQ(loaded(), "null");
  EXPECT_TRUE(clear_refresh_token(name));
}

TEST_F(KeyringFixture, TheSizeLimitCountsUtf16UnitsAndKeepsTheOldValue) {
  ASSERT_TRUE(save_refresh_token("earlier", name));
  // 1,278 ASCII characters and one character beyond the BMP (two units).
  const std::string at_limit = std::string(1278, 'a') + "\xf0\x9f\x94\x91";
  ASSERT_TRUE(save_refresh_token(at_limit, name));
  EXPECT_EQ(loaded(), at_limit);
  auto over = save_refresh_token(at_limit + "b", name);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().starts_with("keychain write: ")) << over.error();
  EXPECT_EQ(over.error().find("aaaa"), std::string::npos) << "the value must not be in the text";
  EXPECT_EQ(loaded(), at_limit);
  EXPECT_TRUE(save_refresh_token(std::string(1280, 'x'), name));
  EXPECT_FALSE(save_refresh_token(std::string(1281, 'x'), name));
}

TEST_F(KeyringFixture, TheItemIsTheDesktopsOwnUnderTheServiceName) {
  ASSERT_TRUE(save_refresh_token("visible-to-the-desktop", name));
  const std::string found =
      zuvor::testing::command_output("secret-tool search --all service '" + name.service + "' 2>&1");
  EXPECT_NE(found.find("attribute.account = refresh_token"), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.service = " + name.service), std::string::npos) << found;
  EXPECT_NE(found.find("secret = visible-to-the-desktop"), std::string::npos) << found;
  // One entry, also after a second save.
  ASSERT_TRUE(save_refresh_token("again", name));
  const std::string again =
      zuvor::testing::command_output("secret-tool search --all service '" + name.service + "' 2>&1");
  EXPECT_EQ(again.find("visible-to-the-desktop"), std::string::npos) << again;
  EXPECT_NE(again.find("secret = again"), std::string::npos) << again;
  // An entry written by another program is read the same way.
  ASSERT_EQ(std::system(("printf ' other\\n' | secret-tool store --label=x service '" + name.service +
                         "' account refresh_token")
                            .c_str()),
            0);
  EXPECT_EQ(loaded(), "other");
}

TEST_F(KeyringFixture, ALockedKeyringAnswersTheStepsErrorsAndAsksNoOne) {
  ASSERT_TRUE(save_refresh_token("kept", name));
  const std::string helper = ZUVOR_KEYRING_LOCK;
  ASSERT_EQ(std::system((helper + " lock").c_str()), 0);
  const std::string read = loaded();
  const auto written = save_refresh_token("new", name);
  const auto cleared = clear_refresh_token(name);
  ASSERT_EQ(std::system((helper + " unlock \"$ZUVOR_SESSION_KEYRING_PASSWORD\"").c_str()), 0);
  EXPECT_EQ(read, "error: keychain read: the keyring is locked");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "keychain write: the keyring is locked");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "keychain delete: the keyring is locked");
  // Nothing was lost or replaced while it was locked.
  EXPECT_EQ(loaded(), "kept");
}

// libsecret keeps its first connection for the whole process, so this case
// runs in a process of its own, started before any keyring call.
TEST(KeyringUnreachable, EveryCommandAnswersTheInitError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvor-bus", 1);
        CredentialEntryName name{"com.tarvelin.test.unreachable"};
        auto loaded = load_refresh_token(name);
        auto saved = save_refresh_token("x", name);
        auto cleared = clear_refresh_token(name);
        std::fprintf(stderr, "[%s] [%s] [%s]\n", loaded ? "ok" : loaded.error().c_str(),
                     saved ? "ok" : saved.error().c_str(), cleared ? "ok" : cleared.error().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[keyring init: [^]]+\\] \\[keyring init: [^]]+\\] \\[keyring init: [^]]+\\]");
}

TEST(LegacyDeviceToken, RemovedOnceAndMissingIsFine) {
  testing::TempDir dir;
  EXPECT_TRUE(cleanup_legacy_device_token(dir.path()));
  std::ofstream(dir.path() / "device-token") << "old";
  std::ofstream(dir.path() / "device-token2") << "not ours";
  EXPECT_TRUE(cleanup_legacy_device_token(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path() / "device-token"));
  EXPECT_TRUE(fs::exists(dir.path() / "device-token2"));
  fs::create_directory(dir.path() / "device-token");
  auto folder = cleanup_legacy_device_token(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "remove legacy device-token: Is a directory");
  EXPECT_TRUE(fs::is_directory(dir.path() / "device-token"));
}

}  // namespace
}  // namespace zuvor::transfer
