// The program as the start-up assembles it, for tests that run it on the
// session's display: a private home (data and config folders), no
// validation mode, and no global hotkey unless a test writes its own
// bindings (the default combination belongs to the tests that type keys
// and hold the keyboard).
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/startup.h"
#include "context/web_assets.h"
#include "support/test_env.h"
#include "video/recorder.h"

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

// What a shell command printed on both outputs, its trailing line breaks
// removed (the tools these tests run: xdotool, xwininfo, xrandr, the tray host).
inline std::string shell_output(const std::string& command) {
  std::string out = zuvor::testing::command_output(command + " 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A page call from the main window, as a script body for `LiveApp::eval`:
// the parsed answer, or {error: text}.
// The command is escaped for the path ("plugin:autostart|enable").
inline std::string page_ipc(const std::string& command, const std::string& body) {
  gchar* escaped = g_uri_escape_string(command.c_str(), nullptr, FALSE);
  const std::string path = escaped;
  g_free(escaped);
  return "const r = await fetch('/ipc/" + path +
         "', {method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(" + body +
         ")}); const t = await r.text(); return r.status === 200 ? JSON.parse(t) : {error: t};";
}

// A scenario that fails half way leaves no recording running: the run's own
// exit would be refused while one runs.
struct StopsTheRecording {
  ~StopsTheRecording() {
    if (video::is_video_recording()) (void)video::stop_windows_recording();
  }
};

}  // namespace zuvor::app::testing
