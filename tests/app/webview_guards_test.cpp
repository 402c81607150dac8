// The main window's navigation filter, the media permissions and the
// content-security-policy self-test file.
#include "app/webview_guards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/test_env.h"

namespace zuvor::app {
namespace {

// Each address is parsed first and the filter judges the result. Scheme and host match without
// regard to case, and the port does not matter. The host must be exactly localhost: a longer name
// that begins with it is refused, and so is the numeric loopback address.
TEST(MainNavigationFilter, OwnPagesAndLoopbackOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"zuvor://localhost/index.html#/settings", true},
      {"ZUVOR://LOCALHOST/x", true},
      {"ipc://localhost/ping", true},
      {"asset://localhost/%2Ftmp%2Fa.mp4", true},
      {"http://localhost:1420/", true},
      {"https://localhost/", true},
      {"ws://LocalHost:9/", true},
      {"https://example.com/", false},
      {"http://127.0.0.1:1420/", false},
      {"https://localhost.example.com/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(main_navigation_filter(shell::parse_navigation_target(c.url)), c.allowed) << c.url;
  }
}

TEST(MediaPermission, CameraMicrophoneAndDevicesGrantedToOurPagesOnly) {
  using shell::PermissionDecision;
  using shell::PermissionKind;
  constexpr std::string_view kOwn = "zuvor://localhost/index.html#/camera-overlay";
  EXPECT_EQ(allow_media_permission(PermissionKind::camera, kOwn), PermissionDecision::allow);
  EXPECT_EQ(allow_media_permission(PermissionKind::microphone, kOwn), PermissionDecision::allow);
  EXPECT_EQ(allow_media_permission(PermissionKind::device_info, kOwn), PermissionDecision::allow);
  // Kinds other than the three above are left to the platform, even for our own page.
  EXPECT_EQ(allow_media_permission(PermissionKind::other, kOwn), PermissionDecision::platform_default);
  for (std::string_view other : {"https://example.com/", "zuvor://localhost.example.com/", "http://localhost/",
                                 "zuvor://other/", "", "about:blank"}) {
    EXPECT_EQ(allow_media_permission(PermissionKind::camera, other), PermissionDecision::deny) << other;
    EXPECT_EQ(allow_media_permission(PermissionKind::microphone, other), PermissionDecision::deny) << other;
    EXPECT_EQ(allow_media_permission(PermissionKind::device_info, other), PermissionDecision::deny) << other;
  }
  // The bare origin has no slash after the host and still counts as ours.
  EXPECT_EQ(allow_media_permission(PermissionKind::camera, "zuvor://localhost"), PermissionDecision::allow);
}

TEST(CspSelftestReport, WritesExactBytesReplacingAnEarlierReport) {
  zuvor::testing::TempDir dir;
  auto file = dir.path() / "zuvor-csp-selftest.json";
  ASSERT_TRUE(csp_selftest_report(R"({"a":"a longer first report"})", file));
  // The second report is shorter on purpose: overwriting in place without truncating would leave
  // the tail of the first behind the braces.
  ASSERT_TRUE(csp_selftest_report("{}", file));
  EXPECT_EQ(zuvor::testing::read_file(file), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file-type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CspSelftestReport, NeverWritesThroughALink) {
  zuvor::testing::TempDir dir;
  auto target = dir.path() / "victim";
  std::ofstream(target) << "keep";
  auto file = dir.path() / "zuvor-csp-selftest.json";
  // The link sits at the report's own path. A regular file there is replaced, as the test above
  // shows, but a link makes the write fail.
  std::filesystem::create_symlink(target, file);
  auto written = csp_selftest_report("{}", file);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File exists");
  // The error alone would not prove this: the target could have been emptied before the failure
  // was noticed.
  EXPECT_EQ(zuvor::testing::read_file(target), "keep");
  // A missing parent directory is an error too; it is not created on the way.
  EXPECT_FALSE(csp_selftest_report("{}", dir.path() / "missing" / "f.json"));
}

}  // namespace
}  // namespace zuvor::app
