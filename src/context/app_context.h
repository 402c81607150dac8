// The application context: the built-in configuration the shell needs before
// the first window exists. Compiled in; nothing is read from disk or the
// environment to build it, and nothing changes it afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"
#include "context/security.h"
#include "platform/shell/scheme.h"
#include "support/identity.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
// "0.0.697" -> {0, 0, 697}. Error "parse version: <text>".
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct SecuritySettings {
  CspPolicy csp;
  CspPolicy dev_csp;
  // The switch that would forbid the page serving to extend directives with
  // nonces and hashes (all of them or listed ones); off.
  bool freeze_csp_extension = false;
  AssetProtocolSettings asset_protocol;
  // References to capabilities; just "default".
  std::vector<std::string> capabilities;
};

// Settings used only by the build and by development runs.
struct BuildSettings {
  std::string dev_url;        // "http://localhost:1420/"
  std::string frontend_dist;  // "../dist", relative to the native project folder
};

// A window icon as RGBA pixels, row by row.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PackageInfo {
  std::string name;                  // "Zuvor"
  SemanticVersion version;           // 0.0.697
  std::vector<std::string> authors;  // one entry
  std::string description;           // "Zuvor"
  std::string package_name;          // "zuvor"
};

struct AppContext {
  // Identity.
  std::string product_name;  // "Zuvor"
  std::string version;       // "0.0.697"
  std::string identifier;    // "com.tarvelin.zuvor"
  SecuritySettings security;
  // Window declarations: none; every window is created by code.
  BuildSettings build;
  // Build inputs of installers, in order.
  std::vector<std::string> bundle_icons;
  // Plugin name -> its settings: exactly "deep-link" and "updater".
  Json plugins;
  EmbeddedAssetTable assets;
  // Absent when the icon could not be loaded (a warning was logged).
  std::optional<WindowIcon> default_window_icon;
  PackageInfo package;
  // The permission authority: the resolved grants of "default".
  std::span<const CapabilityGrant> grants;
};

// The built-in application context around the embedded assets.
AppContext build_app_context(EmbeddedAssetTable assets);

// The update feed's endpoint template: the maker's web origin (a test
// build's update server) followed by
// "/updater/{{target}}/{{arch}}/{{current_version}}".
std::string updater_endpoint_template();
// The update-signature public key (-DZUVOR_UPDATE_PUBKEY): Base64 of a
// two-line minisign public-key file; empty when the build has none (then
// every update is refused).
std::string_view updater_public_key();

// The program's default window icon at the system's standard icon size;
// a reported size below 1 means 32 by 32 pixels.
Result<WindowIcon> load_default_window_icon(int system_icon_size);

// The answer of the page scheme from the context's assets and policy.
shell::SchemeResponse serve_page_asset(const AppContext& context, std::string_view url_path);

}  // namespace zuvor::context
