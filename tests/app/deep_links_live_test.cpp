// Second launches and links against the assembled application on the
// session's display: the test's application holds the single-instance
// socket in a runtime folder of its own, and the real program, started
// again or by the desktop's link opener, hands its arguments over and ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "app/assembled_app.h"
#include "app/deep_links.h"
#include "app/run_events.h"
#include "platform/instance/instance.h"
#include "platform/shell/live_app.h"
#include "support/identity.h"
#include "support/test_env.h"
// The audio-only tests' runner of outside programs.
#include "../audio_only/process.h"

namespace zuvor::app {
namespace {

using zuvor::testing::LiveApp;

// A second launch connects, hands over and waits for the acknowledgement:
// well under a second, but a loaded machine starts a program slowly.
constexpr std::chrono::milliseconds kSecondLaunch_ms{30000};

struct DeepLinkFixture : testing::AssembledAppTest {
  zuvor::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", (home.path() / "run").string()};

  DeepLinkFixture() { std::filesystem::create_directory(home.path() / "run"); }

  // The application holding the instance socket, as the program's start
  // claims it.
  std::unique_ptr<shell::RunnableApp> build_primary() {
    ::chmod((home.path() / "run").c_str(), 0700);
    auto path = platform::instance::default_socket_path(std::string(identity::kIdentifier));
    if (!path) throw std::runtime_error(path.error());
    platform::instance::Launch self{{"zuvor-test"}, home.path().string()};
    auto claimed = platform::instance::claim(*path, self);
    if (!claimed) throw std::runtime_error(claimed.error());
    auto* primary = std::get_if<std::unique_ptr<platform::instance::Primary>>(&*claimed);
    if (primary == nullptr) throw std::runtime_error("another program holds the test's instance socket");
    auto context =
        std::make_shared<const context::AppContext>(context::build_app_context(context::embedded_web_assets()));
    auto app = build_app(make_app_builder(false, std::move(*primary)), context);
    if (!app) throw std::runtime_error(app.error());
    return std::move(*app);
  }
};

// Keeps the "zuvor:deeplink" events the main page hears.
constexpr const char* kListen =
    "window.__links = []; window.__zuvorNative.subscribe((event, payload) => {"
    " if (event === 'zuvor:deeplink') window.__links.push(payload.url); }); return true;";

TEST_F(DeepLinkFixture, SecondLaunchAndOpenedLinksReachTheRunningProgramsPage) {
  ::testing::internal::CaptureStderr();
  auto app = build_primary();
  // Links open the real program, as they do once it is installed (the
  // service registered the test's own binary, on its own thread).
  ASSERT_NE(app->service<DeepLinkService>(), nullptr);
  app->service<DeepLinkService>()->wait_registered();
  ASSERT_TRUE(register_link_handler(home.path() / "data" / "applications", ZUVOR_PROGRAM));
  LiveApp live(*app);
  audio_only::ProgramRun second;
  audio_only::ProgramRun opened;
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        ASSERT_TRUE(l.eval("main", kListen));

        second = audio_only::run_program({ZUVOR_PROGRAM, "--flag", "zuvor://zuvo/share-1"}, kSecondLaunch_ms);
        ASSERT_TRUE(second.finished) << second.output;
        EXPECT_EQ(second.exit_code, 0) << second.output;
        // Twice: the link service's announcement and the launch's own scan
        // each dispatch it.
        ASSERT_TRUE(l.wait_until("main", "return window.__links.length === 2;"))
            << l.eval("main", "return window.__links ?? null;").value_or(Json()).dump();

        opened = audio_only::run_program({"/usr/bin/xdg-open", "zuvor://sign-in?sign_in_token=T0k3n-secret"},
                                         kSecondLaunch_ms);
        ASSERT_TRUE(opened.finished) << opened.output;
        EXPECT_EQ(opened.exit_code, 0) << opened.output;
        ASSERT_TRUE(l.wait_until("main", "return window.__links.length === 4;"))
            << l.eval("main", "return window.__links ?? null;").value_or(Json()).dump();
        const std::string share = "zuvor://zuvo/share-1";
        const std::string sign_in = "zuvor://sign-in?sign_in_token=T0k3n-secret";
        EXPECT_EQ(l.eval("main", "return window.__links;").value(), (Json{share, share, sign_in, sign_in}));
      },
      on_run_event);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(code) << code.error();
  EXPECT_NE(log.find("[deeplink] dispatching url=zuvor://zuvo/share-1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[deeplink] dispatching url=zuvor://sign-in?[redacted]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("T0k3n"), std::string::npos) << "the ticket was logged: " << log;
  EXPECT_EQ(second.output.find("T0k3n"), std::string::npos);
  EXPECT_EQ(opened.output.find("T0k3n"), std::string::npos) << opened.output;
}

}  // namespace
}  // namespace zuvor::app
