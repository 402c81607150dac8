/*
 * Pins down which origins the program may talk to. The first test runs one table through both
 * rules of check_origin, the second shows how origin() picks a value from the environment in a
 * test build, and the third checks the host-and-port test by itself. Environment changes go
 * through ScopedEnv, so cases do not leak into one another.
 */
#include "support/endpoints.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_env.h"

namespace zuvor::endpoints {
namespace {

using testing::ScopedEnv;

TEST(Origins, ReleaseAndLoopbackRules) {
  struct Case {
    const char* origin;
    bool release;
    bool loopback;
  };
  const Case cases[] = {
      {"https://zuvor.app", true, false},
      {"https://zuvor.app:8443", true, false},
      {"https://127.0.0.1:8443", true, false},
      // A release build never talks plain http, not even to this machine.
      {"http://127.0.0.1:8080", false, true},
      {"http://zuvor.app", false, false},
      {"http://localhost:8080", false, false},
      {"http://127.0.0.1", false, false},
      {"http://127.0.0.1:0", false, false},
      {"http://127.0.0.1:65536", false, false},
      {"http://127.0.0.1:80/api", false, false},
      {"http://127.0.0.1:80@evil.example", false, false},
      {"http://127.0.0.1.evil.example:80", false, false},
      {"https://zuvor.app/", false, false},
      {"https://user@zuvor.app", false, false},
      {"https://zuvor.app:port", false, false},
      {"https://", false, false},
      {"ftp://zuvor.app", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(check_origin(c.origin, OriginRule::release).has_value(), c.release);
    EXPECT_EQ(check_origin(c.origin, OriginRule::loopback).has_value(), c.loopback);
  }
  EXPECT_EQ(check_origin("http://127.0.0.1:8080", OriginRule::release).error(),
            "origin: https is required: http://127.0.0.1:8080");
}

// The tests run on test builds, which take a loopback origin from the
// environment and nothing else, never the built-in one.
TEST(Origins, TestBuildsTakeTheTestsLoopbackServersOnly) {
  // The expectations below hold in a test build alone, so the test ends here in any other.
  ASSERT_TRUE(test_build());
  const std::string built_in = "https://zuvor.app";
  struct Case {
    const char* value;  // null: unset
    const char* test_build_origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:43123", "http://127.0.0.1:43123"},
      {nullptr, "http://127.0.0.1:1"},
      {"", "http://127.0.0.1:1"},
      {"https://zuvor.app", "http://127.0.0.1:1"},
      {"http://evil.example:80", "http://127.0.0.1:1"},
  };
  // A refused value is not an error: origin() falls back to port 1 on loopback, and built_in is
  // not used even when the variable holds that very text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedEnv variable(std::string(kBackendVariable),
                       c.value != nullptr ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(origin(built_in, kBackendVariable), c.test_build_origin);
  }
  ScopedEnv variable(std::string(kUpdateVariable), std::nullopt);
  // With the variable unset, the third argument takes the place of the port 1 fallback.
  EXPECT_EQ(origin(built_in, kUpdateVariable, "http://127.0.0.1:5000"), "http://127.0.0.1:5000");
}

TEST(Origins, LoopbackHostNeedsAPort) {
  EXPECT_TRUE(loopback_host("127.0.0.1:8080"));
  EXPECT_FALSE(loopback_host("127.0.0.1"));
  EXPECT_FALSE(loopback_host("127.0.0.1:"));
  EXPECT_FALSE(loopback_host("127.0.0.10:80"));
  EXPECT_FALSE(loopback_host("localhost:80"));
}

}  // namespace
}  // namespace zuvor::endpoints
