// The built-in configuration's values and the default window icon.
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/csp_support.h"

namespace zuvor::context::testing {
// Pins the values that build_app_context puts together, from product name and policies to plugin
// settings, and then the two helpers behind them: the version parser and the icon loader. Most
// expectations are literals, so changing a built-in value means changing it here as well. The
// context takes over the asset table it is given, and serving a page then needs nothing but that
// context and a path.
EmbeddedAssetTable fixture_assets();
}

namespace zuvor::context {
namespace {

using testing::parse_policy;

TEST(AppContext, CarriesTheBuiltInValues) {
  const auto context = build_app_context(testing::fixture_assets());
  EXPECT_EQ(context.product_name, "Zuvor");
  EXPECT_EQ(context.version, identity::kVersion);
  EXPECT_EQ(context.identifier, "com.tarvelin.zuvor");
  EXPECT_EQ(context.security.capabilities, std::vector<std::string>{"default"});
  EXPECT_FALSE(context.security.freeze_csp_extension);
  EXPECT_EQ(csp_header_value(context.security.csp), csp_header_value(content_security_policy()));
  EXPECT_EQ(csp_header_value(context.security.dev_csp), csp_header_value(development_content_security_policy()));
  EXPECT_FALSE(context.security.asset_protocol.enabled);
  // The scope is filled in even though the protocol is switched off, so the two settings are
  // checked apart.
  EXPECT_EQ(context.security.asset_protocol.scope.size(), 6u);
  EXPECT_EQ(context.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(context.build.frontend_dist, "../dist");
  EXPECT_EQ(context.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_EQ(context.package.name, "Zuvor");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 0, 697, "", ""}));
  EXPECT_EQ(context.package.authors.size(), 1u);
  EXPECT_EQ(context.package.description, "Zuvor");
  EXPECT_EQ(context.package.package_name, "zuvor");
  EXPECT_EQ(context.grants.size(), capability_grants().size());
  // The assets were taken over.
  EXPECT_TRUE(context.assets.contains("/index.html"));
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
}

TEST(AppContext, PluginSettingsHoldTheDeepLinkSchemeAndTheUpdaterOnly) {
  // An empty table is enough, as the plugin settings do not come from the assets.
  const auto context = build_app_context({});
  const std::string endpoint =
      std::string(ZUVOR_EXPECTED_BACKEND_ORIGIN) + "/updater/{{target}}/{{arch}}/{{current_version}}";
  const Json expected = {
      {"deep-link", {{"desktop", {{"schemes", {"zuvor"}}}}, {"mobile", Json::array()}}},
      {"updater",
       {{"active", true},
        {"endpoints", Json::array({endpoint})},
        {"pubkey", ZUVOR_EXPECTED_UPDATE_PUBKEY},
        {"windows", {{"installMode", "passive"}}}}},
  };
  // The whole value is compared, so an extra plugin or key fails the test just as a missing one
  // does.
  EXPECT_EQ(context.plugins, expected) << write_json(context.plugins);
  // The signed-update service refuses to check without an endpoint.
  EXPECT_EQ(context.plugins["updater"]["endpoints"].size(), 1u);
  // The double-brace placeholders are still unfilled at this point.
  EXPECT_EQ(updater_endpoint_template(), endpoint);
}

TEST(AppContext, ServesThePageWithItsPolicy) {
  const auto context = build_app_context(testing::fixture_assets());
  const auto response = serve_page_asset(context, "/settings/");
  ASSERT_EQ(response.status, 200);
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
  const auto served = parse_policy(response.headers[0].second);
  // connect-src is compared because serving leaves it as configured, while script-src gains hashes
  // and would differ from the configured policy.
  EXPECT_EQ(served.at("connect-src"), parse_policy(csp_header_value(context.security.csp)).at("connect-src"));
}

TEST(SemanticVersionParse, AcceptsVersionsAndRefusesTheRest) {
  EXPECT_EQ(parse_semantic_version("0.0.697"), (SemanticVersion{0, 0, 697, "", ""}));
  EXPECT_EQ(parse_semantic_version("1.22.3-beta.1+build.7"), (SemanticVersion{1, 22, 3, "beta.1", "build.7"}));
  // The rows cover too few and too many parts, a leading zero, a letter, an empty suffix after the
  // dash or plus, a v prefix, an empty part, and a number too large for 64 bits.
  for (const char* bad :
       {"", "0.0", "0.0.697.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "v1.0.0", "1..0", "99999999999999999999.0.0"}) {
    auto parsed = parse_semantic_version(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error(), "parse version: " + std::string(bad));
  }
}

TEST(DefaultWindowIcon, ComesAtTheStandardSizeWithItsAlpha) {
  struct Case {
    int reported;
    std::uint32_t size;
  };
  // No size reported means 32; other sizes are drawn or scaled to fit.
  for (auto [reported, size] :
       std::initializer_list<Case>{{0, 32}, {-4, 32}, {32, 32}, {48, 48}, {20, 20}, {256, 256}, {512, 512}}) {
    auto icon = load_default_window_icon(reported);
    ASSERT_TRUE(icon.has_value()) << icon.error();
    EXPECT_EQ(icon->width, size) << reported;
    EXPECT_EQ(icon->height, size) << reported;
    // Four bytes per pixel, so a 32 by 32 icon holds 4096 bytes.
    ASSERT_EQ(icon->rgba.size(), std::size_t{size} * size * 4) << reported;
    // The corners are rounded off (transparent); the centre is opaque.
    EXPECT_EQ(icon->rgba[3], 0) << reported;
    // Row times width plus column, times four bytes. For size 32 that is (16 * 32 + 16) * 4 =
    // 2112, and the alpha byte sits at 2115.
    const std::size_t centre = (std::size_t{size} / 2 * size + size / 2) * 4;
    EXPECT_EQ(icon->rgba[centre + 3], 255) << reported;
  }
}

}  // namespace
}  // namespace zuvor::context
