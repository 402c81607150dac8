// The program as the start-up assembles it, for tests that run it on the
// session's display: a private home (data and config folders), no
// validation mode, and no global hotkey unless a test writes its own
// bindings (the default combination belongs to the tests that type keys
// and hold the keyboard).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "app/startup.h"
#include "context/web_assets.h"
#include "support/test_env.h"

namespace zuvor::app::testing {

struct AssembledAppTest : ::testing::Test {
  zuvor::testing::TempDir home;
  zuvor::testing::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
  zuvor::testing::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  zuvor::testing::ScopedEnv validation{"ZUVOR_CAPTURE_VALIDATION_MODE", std::nullopt};

  AssembledAppTest() {
    std::filesystem::create_directories(home.path() / "config" / "com.tarvelin.zuvor");
    std::ofstream(home.path() / "config" / "com.tarvelin.zuvor" / "hotkeys.json") << "[]";
  }

  std::unique_ptr<shell::RunnableApp> build() {
    auto context =
        std::make_shared<const context::AppContext>(context::build_app_context(context::embedded_web_assets()));
    auto app = build_app(make_app_builder(false), context);
    if (!app) throw std::runtime_error(app.error());
    return std::move(*app);
  }
};

}  // namespace zuvor::app::testing
