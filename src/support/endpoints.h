// The outside addresses of the program and where tests point them.
//
// A release build talks to the origins built into it, over https only. A
// test build (-DZUVOR_TEST_BUILD=ON, what scripts/test configures) talks to
// loopback servers only: each address comes from an environment variable
// that the test sets to the server it started (tests run in parallel, each
// with servers on ports of their own), and an address a test did not set is
// a loopback port where nothing listens, so a request fails at once instead
// of reaching the internet. Release builds do not read these variables.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace zuvor::endpoints {

// Whether this program is a test build.
bool test_build();

enum class OriginRule {
  release,   // "https://host[:port]"
  loopback,  // "http://127.0.0.1:PORT"
};
// Checks "scheme://host[:port]" without a path, user, query or fragment
// against the rule. Errors "origin: <detail>".
Status check_origin(std::string_view origin, OriginRule rule);
// Whether a URL's "host[:port]" is 127.0.0.1 with a port ("127.0.0.1:8080").
bool loopback_host(std::string_view host_and_port);

// The variables a test build reads.
inline constexpr std::string_view kBackendVariable = "ZUVOR_TEST_BACKEND_ORIGIN";
inline constexpr std::string_view kSignInVariable = "ZUVOR_TEST_SIGN_IN_ORIGIN";
// The publishable key of the test's sign-in stand-in ("pk_live_..."): a
// test build's pages carry no key of their own.
inline constexpr std::string_view kSignInKeyVariable = "ZUVOR_TEST_SIGN_IN_KEY";
// The update feed; a test that sets none reaches the backend's origin.
inline constexpr std::string_view kUpdateVariable = "ZUVOR_TEST_UPDATE_ORIGIN";
// The update-signature key of the test's own signed packages (Base64 of a
// minisign public-key file, as -DZUVOR_UPDATE_PUBKEY); unset, a test build
// refuses every update.
inline constexpr std::string_view kUpdatePubkeyVariable = "ZUVOR_TEST_UPDATE_PUBKEY";
// Port 1 (tcpmux) is privileged and served by nothing on a test machine: a
// connection is refused at once.
inline constexpr std::string_view kUnreachableOrigin = "http://127.0.0.1:1";

// The origin the program uses: `built_in` in a release build; in a test
// build the loopback origin in the variable, else `fallback`. A value that
// is not a loopback origin is logged and replaced by the fallback.
std::string origin(std::string_view built_in, std::string_view variable,
                   std::string_view fallback = kUnreachableOrigin);

// A test build's variable as the test set it (empty when unset); always
// empty in a release build.
std::string test_variable(std::string_view variable);

}  // namespace zuvor::endpoints
