#include "support/dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zuvor {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
    ScopedEnv home("HOME", c.home), data("XDG_DATA_HOME", c.data_home), config("XDG_CONFIG_HOME", c.config_home);
    EXPECT_EQ(resolve_app_data_dir("id")->string(), c.data);
    EXPECT_EQ(resolve_app_config_dir("id")->string(), c.config);
  }
}

TEST(AppDirs, WithoutHomeOrXdgThereIsNoFolder) {
  ScopedEnv home("HOME", nullptr), data("XDG_DATA_HOME", nullptr);
  auto dir = resolve_app_data_dir("id");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "HOME is not set");
}

}  // namespace
}  // namespace zuvor
