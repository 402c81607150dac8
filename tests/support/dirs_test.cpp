/*
 * Checks how the data and config folders of an application id follow from HOME and the XDG
 * variables, with ScopedEnv putting the old environment back after a case.
 */
#include "support/dirs.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace zuvor {
namespace {

using testing::ScopedEnv;

// Keeps unset and empty apart: null becomes nullopt, which makes ScopedEnv remove the variable,
// while "" is set as an empty string. The third case needs this, since an empty XDG_CONFIG_HOME
// must also fall back to /h/.config/id.
std::optional<std::string> text(const char* value) {
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(AppDirs, FollowTheXdgBaseDirectories) {
  struct Case {
    const char* home;
    const char* data_home;
    const char* config_home;
    const char* data;
    const char* config;
  };
  const Case cases[] = {
      {"/h", nullptr, nullptr, "/h/.local/share/id", "/h/.config/id"},
      {"/h", "/d", "/c", "/d/id", "/c/id"},
      // Relative base directories are invalid and ignored.
      {"/h", "rel", "", "/h/.local/share/id", "/h/.config/id"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", text(c.home)), data("XDG_DATA_HOME", text(c.data_home)),
        config("XDG_CONFIG_HOME", text(c.config_home));
    EXPECT_EQ(resolve_app_data_dir("id")->string(), c.data);
    EXPECT_EQ(resolve_app_config_dir("id")->string(), c.config);
  }
}

TEST(AppDirs, WithoutHomeOrXdgThereIsNoFolder) {
  ScopedEnv home("HOME", std::nullopt), data("XDG_DATA_HOME", std::nullopt);
  auto dir = resolve_app_data_dir("id");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "HOME is not set");
}

}  // namespace
}  // namespace zuvor
