// The security half of the built-in configuration: the content-security
// policy of the pages (and its development variant), the asset-protocol
// settings, and the capability `default` with the plugin commands it grants.
//
// The shell enforces all of it: the policy travels in the response headers
// of the embedded pages (context/assets.h), the grants decide every plugin
// command a page invokes ("plugin:<plugin>|<command>"). The program's own IPC
// commands are not plugin commands and are not subject to the grants.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zuvor::context {

// The page scheme every window loads its page from, and its origin. The IPC
// channel is a same-origin path of it ("/ipc/<command>").
inline constexpr std::string_view kPageScheme = "zuvor";
inline constexpr std::string_view kPageOrigin = "zuvor://localhost";
// The shell's asset protocol (files of the recordings and temp folders).
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";
// The web build's development server (development runs only).
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr std::string_view kDevServerHttpOrigin = "http://localhost:1420";
inline constexpr std::string_view kDevServerWsOrigin = "ws://localhost:1420";

// The origins the pages talk to; settings of the build (-DZUVOR_BACKEND_ORIGIN,
// -DZUVOR_SIGN_IN_ORIGIN, -DZUVOR_SIGN_IN_IMAGE_ORIGIN, -DZUVOR_SENTRY_DSN).
// A test build takes the loopback servers its test names instead
// (support/endpoints.h); they are read once, at the first call.
struct DeploymentOrigins {
  std::string web;                  // the maker's web service: REST backend, share pages
  std::string update_feed;          // where the update feed lives: the web service's origin
  std::string sign_in;              // the hosted sign-in service's front-end interface
  std::string sign_in_images;       // where the sign-in service serves profile images
  std::string user_content_images;  // Google account profile pictures (a wildcard source)
  // The crash-report ingest endpoint ("https://host[:port]"); absent when the
  // build carries no DSN (then the pages send no reports either).
  std::optional<std::string> crash_report;
};
const DeploymentOrigins& deployment_origins();
// A test build's pages learn the backend of the running test from this
// document-start script (it sets `window.__zuvorTestOrigins`, read by
// web/src/env.ts), so that they use the origin the policy admits, and with
// it the sign-in stand-in's origin and publishable key when the test names
// a key (ZUVOR_TEST_SIGN_IN_KEY). Empty in a release build, whose pages keep
// their built-in origin and key.
std::string test_origins_script();

// Whether `key` has the form of the sign-in service's publishable key:
// "pk_live_" or "pk_test_" and Base64 characters, at most
// kMaxPublishableKey_chars long. Only such a key goes into the script above.
bool publishable_key_form(std::string_view key);
inline constexpr std::size_t kMaxPublishableKey_chars = 256;
// The script for these values (`key` empty: no sign-in service). The
// origins must be loopback origins and the key of the form above; the
// script quotes them as they stand.
std::string test_origins_script_for(std::string_view backend_origin, std::string_view sign_in_origin,
                                    std::string_view key);

// One directive of a content-security policy and its source list.
struct CspDirective {
  std::string name;     // "script-src"
  std::string sources;  // "'self' blob: https://..."
};
// The directives in name order.
using CspPolicy = std::vector<CspDirective>;

// The policy every embedded page is served with (13 directives).
CspPolicy content_security_policy();
// The same for pages loaded from the development server: connect-src and
// script-src also admit the server, and script-src allows 'unsafe-eval'.
CspPolicy development_content_security_policy();
// "base-uri 'self'; child-src 'self' blob:; ..."
std::string csp_header_value(const CspPolicy& policy);

// The asset protocol. Its handler is registered for every web view whatever
// `enabled` says; it serves a file only when asset_path_in_scope() says so.
struct AssetProtocolSettings {
  bool enabled = false;
  // "$APPDATA/recordings/*", ... "*" matches within one path component,
  // "**" across components.
  std::vector<std::string> scope;
};
AssetProtocolSettings asset_protocol_settings();

// What the scope's path variables stand for on this machine.
struct ScopeFolders {
  std::filesystem::path app_data;    // $APPDATA: the program's data folder
  std::filesystem::path local_data;  // $LOCALDATA: the user's local data folder
  std::filesystem::path temp;        // $TEMP: the system's temporary folder
};
// Whether an absolute path lies within the scope. A path with a ".."
// component, or a relative path, never does.
bool asset_path_in_scope(const std::filesystem::path& path, std::span<const std::string> scope,
                         const ScopeFolders& folders);

// The capabilities the context lists: one reference, to "default".
inline constexpr std::string_view kDefaultCapability = "default";

// One allow entry of the resolved grants of the capability `default`.
struct CapabilityGrant {
  std::string key;                   // "plugin:window|set_focus"
  std::vector<std::string> windows;  // window-label patterns ("main", "window-picker-*")
  // The command scope (only one of the two open_url entries has one).
  std::vector<std::string> allow_urls;
};

// Every allow entry, key by key (138 keys; "plugin:dialog|message" and
// "plugin:opener|open_url" have two entries each). No deny entries exist.
std::span<const CapabilityGrant> capability_grants();

// Whether a command name is a plugin command ("plugin:" prefix).
bool is_plugin_command(std::string_view command);

// Whether a window-label pattern admits a label: exact, or for a pattern
// ending "*" any label that begins with the text before it.
bool window_label_matches(std::string_view pattern, std::string_view label);

// The check the IPC router makes before it runs a plugin command, e.g.
// authorize_plugin_command("plugin:window|set_focus", "window-picker-7").
// Errors are the page's rejection texts:
//   "Command <command> not found"          the command names no plugin of the shell
//   "Command <command> not allowed by ACL"  no grant matches the window's label
// A granted command the shell does not implement is the router's own
// "Command <command> not found".
Status authorize_plugin_command(std::string_view command, std::string_view window_label);
bool is_plugin_command_allowed(std::string_view command, std::string_view window_label);

// The opener's scopes: open_url accepts a URL that matches an allow pattern
// of the command scope or of the plugin's global scope.
std::span<const std::string_view> opener_global_scope();
// Error: "Not allowed to open url <url>".
Status check_open_url(std::string_view url);

}  // namespace zuvor::context
