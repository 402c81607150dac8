/*
 * Picks the origin the program talks to and vets the text of origins. ZUVOR_TEST_BUILD settles the
 * path at compile time: origin() returns the built-in text as given in a release build, while a
 * test build reads the variable through test_variable(), passes it to check_origin() under the
 * loopback rule and falls back when that fails. check_origin() cuts off the scheme, then leaves a
 * loopback authority to loopback_host() or checks host and port itself.
 */
#include "support/endpoints.h"

#include <charconv>
#include <cstdlib>
#include <iostream>

namespace zuvor::endpoints {
namespace {

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A port of 1 to 65535, digits only.
bool valid_port(std::string_view text) {
  // Five characters are enough for 65535, so "000080" is refused while "00080" passes as 80.
  if (text.empty() || text.size() > 5) return false;
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first non-digit, so "80/x" parses as 80 but leaves `end` short of the
  // text.
  return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

}  // namespace

bool test_build() {
#if ZUVOR_TEST_BUILD
  return true;
#else
  return false;
#endif
}

bool loopback_host(std::string_view host_and_port) {
  constexpr std::string_view kLoopback = "127.0.0.1:";
  return host_and_port.starts_with(kLoopback) && valid_port(host_and_port.substr(kLoopback.size()));
}

Status check_origin(std::string_view origin, OriginRule rule) {
  const std::string_view scheme = rule == OriginRule::release ? "https://" : "http://";
  if (!origin.starts_with(scheme)) {
    return fail("origin", rule == OriginRule::release ? "https is required: " + std::string(origin)
                                                      : "http://127.0.0.1:PORT is required: " + std::string(origin));
  }
  const std::string_view authority = origin.substr(scheme.size());
  if (rule == OriginRule::loopback) {
    if (!loopback_host(authority)) return fail("origin", "http://127.0.0.1:PORT is required: " + std::string(origin));
    return {};
  }
  const auto colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return fail("origin", "no host: " + std::string(origin));
  for (char c : host) {
    // Refuses '/', '@', '?' and '#', and also "[::1]", whose first colon leaves "[" as the host.
    if (!host_character(c)) return fail("origin", "not a host name and port only: " + std::string(origin));
  }
  if (colon != std::string_view::npos && !valid_port(authority.substr(colon + 1))) {
    return fail("origin", "bad port: " + std::string(origin));
  }
  return {};
}

std::string test_variable(std::string_view variable) {
#if ZUVOR_TEST_BUILD
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(variable).c_str());
  return value != nullptr ? std::string(value) : std::string();
#else
  (void)variable;
  return {};
#endif
}

std::string origin(std::string_view built_in, std::string_view variable, std::string_view fallback) {
  if (!test_build()) return std::string(built_in);
  const std::string value = test_variable(variable);
  if (value.empty()) return std::string(fallback);
  if (auto checked = check_origin(value, OriginRule::loopback); !checked) {
    std::cerr << "[endpoints] " << variable << " ignored: " << checked.error() << "\n";
    return std::string(fallback);
  }
  return value;
}

}  // namespace zuvor::endpoints
