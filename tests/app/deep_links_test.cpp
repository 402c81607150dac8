#include "app/deep_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "fake_app.h"
#include "support/test_env.h"

namespace zuvor::app {
namespace {

using testing::FakeApp;

// What the program writes to standard error meanwhile.
class CapturedStderr {
 public:
  CapturedStderr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~CapturedStderr() { std::cerr.rdbuf(old_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

std::size_t page_links(const FakeApp& app) { return app.log.lines("event: zuvor:deeplink").size(); }

TEST(DeepLinks, SecondLaunchDispatchesAndShowsTheMainWindow) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::size_t page_events;  // "zuvor:deeplink" sent
    std::size_t service_events;
  };
  const Case cases[] = {
      {"no arguments", {"zuvor"}, 0, 0},
      {"one link: from the service's event and from the scan", {"zuvor", "zuvor://zuvo/abcdef"}, 2, 1},
      {"two links: both from the event, the first from the scan", {"zuvor", "zuvor://a", "zuvor://b"}, 3, 1},
      {"upper-case scheme: announced, but dispatched by neither", {"zuvor", "ZUVOR://x"}, 0, 1},
      {"one slash", {"zuvor", "zuvor:/x"}, 0, 1},
      {"the prefix alone", {"zuvor", "zuvor://"}, 2, 1},
      {"the program path is not scanned", {"zuvor://x"}, 0, 0},
      {"another scheme", {"zuvor", "https://example.com"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    app.add_service(std::make_unique<DeepLinkService>(std::vector<std::string>{"zuvor"}));
    CapturedStderr err;
    second_instance_handler(app, c.args, "/");
    EXPECT_EQ(page_links(app), c.page_events);
    EXPECT_EQ(app.log.lines("event: deep-link://new-url").size(), c.service_events);
    EXPECT_TRUE(app.main().visible);
  }
}

TEST(DeepLinks, LogsNeverCarryTheQueryOrFragment) {
  FakeApp app;
  CapturedStderr err;
  dispatch_deep_link(app, "zuvor://sign-in?sign_in_token=SECRET1");
  dispatch_deep_link(app, "zuvor://sign-in#sign_in_token=SECRET2");
  dispatch_deep_link(app, "other://x?token=SECRET3");
  const std::string text = err.text();
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("[deeplink] dispatching url=zuvor://sign-in?[redacted]"), std::string::npos) << text;
  EXPECT_NE(text.find("[deeplink] ignoring non-zuvor URL: other://x?[redacted]"), std::string::npos) << text;
  // The page itself gets the whole link.
  EXPECT_EQ(app.log.lines("event: zuvor:deeplink")[0],
            R"(event: zuvor:deeplink {"url":"zuvor://sign-in?sign_in_token=SECRET1"})");
}

TEST(DeepLinks, EventPayloadMustBeAListOfUrls) {
  FakeApp app;
  CapturedStderr err;
  on_deep_link_event(app, Json::parse(R"({"url":"zuvor://x"})"));
  on_deep_link_event(app, Json::parse(R"(["zuvor://x", 5])"));
  EXPECT_EQ(page_links(app), 0u);
  on_deep_link_event(app, Json::parse(R"(["zuvor://x", "zuvor://y"])"));
  EXPECT_EQ(page_links(app), 2u);
}

TEST(DeepLinks, RegistersTheProgramAsTheSchemeHandler) {
  zuvor::testing::TempDir dir;
  zuvor::testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  zuvor::testing::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  const auto applications = dir.path() / "data" / "applications";
  ASSERT_TRUE(register_link_handler(applications, "/opt/my zuvor/zuvor"));
  std::ifstream entry(applications / std::string(kDeepLinkDesktopFile));
  std::stringstream text;
  text << entry.rdbuf();
  EXPECT_NE(text.str().find("MimeType=x-scheme-handler/zuvor;\n"), std::string::npos);
  EXPECT_NE(text.str().find("Exec=\"/opt/my zuvor/zuvor\" %u\n"), std::string::npos);
  // A plain path stands unquoted, as openers that split Exec at blanks
  // read it.
  ASSERT_TRUE(register_link_handler(applications, "/opt/zuvor/zuvor-1.0"));
  std::ifstream plain(applications / std::string(kDeepLinkDesktopFile));
  std::stringstream plain_text;
  plain_text << plain.rdbuf();
  EXPECT_NE(plain_text.str().find("Exec=/opt/zuvor/zuvor-1.0 %u\n"), std::string::npos) << plain_text.str();
  std::ifstream defaults(dir.path() / "config" / "mimeapps.list");
  std::stringstream list;
  list << defaults.rdbuf();
  EXPECT_NE(list.str().find("x-scheme-handler/zuvor=com.tarvelin.zuvor.desktop"), std::string::npos) << list.str();
}

// The service registers on a thread of its own; a helper that never ends
// neither holds the start up nor the program's exit.
TEST(DeepLinks, TheServiceRegistersBesideTheStartAndAStopEndsAStuckHelper) {
  zuvor::testing::TempDir dir;
  zuvor::testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  zuvor::testing::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  // Stands in for xdg-mime: says it started, then waits for ever.
  const auto started = dir.path() / "helper-started";
  std::ofstream(bin / "xdg-mime") << "#!/bin/sh\ntouch '" << started.string() << "'\nexec sleep 600\n";
  std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
  zuvor::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  FakeApp app;
  auto service = std::make_unique<DeepLinkService>(std::vector<std::string>{"zuvor"});
  DeepLinkService* links = service.get();
  app.add_service(std::move(service));
  ASSERT_TRUE(links->start(app));
  const auto desktop_file = dir.path() / "data" / "applications" / std::string(kDeepLinkDesktopFile);
  // The helper runs after the entry is written: once it has started, the
  // entry is there and the start has long returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(started));
  EXPECT_TRUE(std::filesystem::exists(desktop_file));
  CapturedStderr err;
  // Without the stop's signal the join waits out the helper's 600 s (and
  // the test its time limit); with it, the helper ends by the signal.
  links->stop(app);
  EXPECT_NE(err.text().find("[deeplink] register: xdg-mime default: exit status -1"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace zuvor::app
