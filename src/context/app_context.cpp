/*
 * Fills one AppContext from built-in constants and the settings of the policy, capability and
 * asset helpers, then answers page requests from it. The version grammar is constexpr, so the same
 * check stops a build with a malformed program version and guards parse_semantic_version at run
 * time. While the context is built, a missing window icon is only logged, but a version that
 * cannot be parsed ends in a panic.
 */
#include "context/app_context.h"

#include <charconv>
#include <cstdio>

#include "support/endpoints.h"
#include "support/panic.h"

#ifndef ZUVOR_BUILD_UPDATE_PUBKEY
#error "ZUVOR_BUILD_UPDATE_PUBKEY must be defined by the build"
#endif

namespace zuvor::context {

namespace {

// A numeric identifier of a version: digits, no leading zero.
constexpr bool numeric_identifier(std::string_view text) {
  // "0" passes, while "" and "01" do not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts one or more non-empty parts of ASCII letters, digits and hyphens, separated by dots.
// "rc.1" passes; "rc..1" fails at its empty middle part, and "rc." fails because the search after
// the last dot finds an empty part.
constexpr bool dotted_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t from = 0;
  while (true) {
    auto dot = text.find('.', from);
    auto part = text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (part.empty()) return false;
    for (char c : part) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    from = dot + 1;
  }
}

constexpr bool valid_semantic_version(std::string_view text) {
  // The build part is cut off first because it may itself contain a hyphen: in "1.2.3+a-b" a
  // search for "-" before this cut would take "b" for a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!dotted_identifiers(text.substr(plus + 1))) return false;
    text = text.substr(0, plus);
  }
  auto minus = text.find('-');
  if (minus != std::string_view::npos) {
    if (!dotted_identifiers(text.substr(minus + 1))) return false;
    text = text.substr(0, minus);
  }
  auto a = text.find('.');
  if (a == std::string_view::npos) return false;
  auto b = text.find('.', a + 1);
  if (b == std::string_view::npos) return false;
  return numeric_identifier(text.substr(0, a)) && numeric_identifier(text.substr(a + 1, b - a - 1)) &&
         numeric_identifier(text.substr(b + 1));
}

// The version is a constant: a text that is not a version stops the build.
static_assert(valid_semantic_version(identity::kVersion), "the program's version is not a semantic version");

Json plugin_settings() {
  Json plugins = Json::object();
  plugins["deep-link"] = {{"desktop", {{"schemes", Json::array({"zuvor"})}}}, {"mobile", Json::array()}};
  // Endpoint and key come from the same functions that other code can call, so these settings
  // cannot drift from them.
  plugins["updater"] = {
      {"active", true},
      {"endpoints", Json::array({updater_endpoint_template()})},
      {"pubkey", std::string(updater_public_key())},
      {"windows", {{"installMode", "passive"}}},
  };
  return plugins;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Checking the grammar first lets the steps below assume three dotted numbers and well-formed
  // suffixes.
  if (!valid_semantic_version(text)) return fail("parse version", text);
  SemanticVersion version;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto minus = rest.find('-'); minus != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(minus + 1));
    rest = rest.substr(0, minus);
  }
  // The numbers are filled in the order they are written. "1.2.3-rc.1+b7" has by now given build
  // "b7" and pre-release "rc.1", and the remaining "1.2.3" is consumed one part per pass.
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (auto* field : fields) {
    auto dot = rest.find('.');
    auto part = rest.substr(0, dot);
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *field);
    // Only digits reach this point, so what can still fail is a number too large for 64 bits,
    // which the grammar check does not catch.
    if (error != std::errc() || end != part.data() + part.size()) return fail("parse version", text);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

std::string updater_endpoint_template() {
  // The double braces are plain text here; nothing in this function fills them in.
  return deployment_origins().update_feed + "/updater/{{target}}/{{arch}}/{{current_version}}";
}

std::string_view updater_public_key() {
  // A test build verifies the packages its test signed, with the test's key.
  static const std::string key = endpoints::test_build() ? endpoints::test_variable(endpoints::kUpdatePubkeyVariable)
                                                         : std::string(ZUVOR_BUILD_UPDATE_PUBKEY);
  // The key is read once, on the first call, and the static string keeps the returned view valid
  // until the program exits.
  return key;
}

AppContext build_app_context(EmbeddedAssetTable assets) {
  AppContext context;
  context.product_name = identity::kProductName;
  context.version = identity::kVersion;
  context.identifier = identity::kIdentifier;

  context.security.csp = content_security_policy();
  context.security.dev_csp = development_content_security_policy();
  context.security.freeze_csp_extension = false;
  context.security.asset_protocol = asset_protocol_settings();
  context.security.capabilities = {std::string(kDefaultCapability)};

  context.build.dev_url = kDevServerUrl;
  context.build.frontend_dist = "../dist";

  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  context.plugins = plugin_settings();
  context.assets = std::move(assets);

  // X11 has no standard icon size to ask for.
  if (auto icon = load_default_window_icon(0)) {
    context.default_window_icon = std::move(*icon);
  } else {
    // The icon stays absent and building continues.
    std::fprintf(stderr, "[context] no default window icon: %s\n", icon.error().c_str());
  }

  auto version = parse_semantic_version(identity::kVersion);
  // The static_assert has already proved the form of this constant, so only a number beyond 64
  // bits could lead here.
  if (!version) panic(version.error());
  context.package.name = identity::kProductName;
  context.package.version = *version;
  context.package.authors = {"The Zuvor developers"};
  context.package.description = identity::kProductName;
  context.package.package_name = "zuvor";

  // grants is a span and owns nothing: the storage behind capability_grants() has to outlive the
  // context.
  context.grants = capability_grants();
  return context;
}

// Pages are served under csp, not under dev_csp.
shell::SchemeResponse serve_page_asset(const AppContext& context, std::string_view url_path) {
  return serve_page_asset(context.assets, context.security.csp, url_path);
}

}  // namespace zuvor::context
