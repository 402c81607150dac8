/*
 * Builds the page security policy, the plugin-command grants and the asset scope from built-in
 * tables and build settings, and answers the checks made against them. The origins and the grants
 * are each computed on first use, kept in function-local statics and handed out by reference or
 * span, so later calls see the same values. The policy functions assemble their directives from
 * those origins anew on each call. The command check and the URL check both read the grant list,
 * while asset paths are matched one component at a time with the same glob routine that serves
 * URLs. A check that finds no matching entry refuses.
 */
#include "context/security.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>

#include "platform/reporting/dsn.h"
#include "support/endpoints.h"

#ifndef ZUVOR_BUILD_BACKEND_ORIGIN
#error "ZUVOR_BUILD_BACKEND_ORIGIN must be defined by the build"
#endif
#ifndef ZUVOR_BUILD_SIGN_IN_ORIGIN
#error "ZUVOR_BUILD_SIGN_IN_ORIGIN must be defined by the build"
#endif
#ifndef ZUVOR_BUILD_SIGN_IN_IMAGE_ORIGIN
#error "ZUVOR_BUILD_SIGN_IN_IMAGE_ORIGIN must be defined by the build"
#endif
#ifndef ZUVOR_BUILD_SENTRY_DSN
#error "ZUVOR_BUILD_SENTRY_DSN must be defined by the build"
#endif

namespace zuvor::context {

namespace {

// Runs once, from deployment_origins(). The order of assignments matters: the image and
// update-feed origins are derived from fields set above them.
DeploymentOrigins make_origins() {
  DeploymentOrigins origins;
  origins.web = endpoints::origin(ZUVOR_BUILD_BACKEND_ORIGIN, endpoints::kBackendVariable);
  origins.sign_in = endpoints::origin(ZUVOR_BUILD_SIGN_IN_ORIGIN, endpoints::kSignInVariable);
  // A test build's sign-in stand-in serves its images itself.
  origins.sign_in_images = endpoints::test_build() ? origins.sign_in : std::string(ZUVOR_BUILD_SIGN_IN_IMAGE_ORIGIN);
  // The web origin is both the first and the last argument, so origins.web must already be filled
  // in here.
  origins.update_feed = endpoints::origin(origins.web, endpoints::kUpdateVariable, origins.web);
  origins.user_content_images = "https://*.googleusercontent.com";
  // The build refuses a DSN that does not parse, so an empty one is the only
  // way to have none.
  if (auto dsn = platform::reporting::parse_dsn(ZUVOR_BUILD_SENTRY_DSN)) {
    // Only scheme and host are taken over, because a policy source names an origin; the other
    // parts of the DSN do not reach the policy.
    origins.crash_report = dsn->scheme + "://" + dsn->host;
  }
  return origins;
}

// Empty parts are skipped without leaving a second space, so an optional origin can be passed as
// "": {"'self'", "", "blob:"} gives "'self' blob:". The result is a new string, so a caller may
// assign it to a string that was itself one of the parts.
std::string join_sources(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

// The plugin commands the capability `default` grants, plugin by plugin.
struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The table make_grants() expands into keys such as "plugin:dialog|open". A command added here is
// granted to every window in kWindowPatterns. A new plugin also has to be added to kKnownPlugins,
// or authorize_plugin_command() answers "not found" before it looks at any grant.
const std::vector<PluginCommands>& granted_commands() {
  static const std::vector<PluginCommands> granted = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"clipboard-manager", {"read_image", "read_text", "write_text"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"message", "open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"is_registered", "register", "unregister"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_badge_count",
        "set_focus",
        "set_ignore_cursor_events",
        "set_position",
        "set_progress_bar",
        "set_size",
        "show",
        "theme",
        "title"}},
  };
  return granted;
}

// The plugins the shell has permission sets for ("core" itself has no
// commands of its own; its sets are the app, event, ... plugins).
constexpr std::array<std::string_view, 19> kKnownPlugins = {
    "app",   "autostart", "clipboard-manager", "deep-link", "dialog",      "event",   "global-shortcut",
    "image", "menu",      "notification",      "opener",    "path",        "process", "resources",
    "tray",  "updater",   "webview",           "window",    "window-state"};

// Every window the program creates: the permanent ones, the capture windows
// and the per-monitor overlays and pickers (whose labels end in a monitor
// index or a request id).
const std::vector<std::string> kWindowPatterns = {
    "camera-overlay",   "capture-launcher",  "debugger",         "main",           "monitor-overlay-*",
    "post-capture-hud", "recorder-controls", "region-overlay-*", "window-picker-*"};

// Attached to the second open_url grant only. Like the global scope below, the patterns need
// lower-case schemes, because check_open_url() lowers the scheme of the URL before it compares.
constexpr std::array<std::string_view, 2> kOpenUrlCommandScope = {"x-apple.systempreferences:*", "mailto:*"};
constexpr std::array<std::string_view, 4> kOpenerGlobalScope = {"mailto:*", "tel:*", "http://*", "https://*"};

// Produces one entry per command in table order, plus a second entry for the two keys named below.
// Readers must therefore not stop at the first entry with a matching key.
std::vector<CapabilityGrant> make_grants() {
  std::vector<CapabilityGrant> grants;
  for (const auto& [plugin, commands] : granted_commands()) {
    for (auto command : commands) {
      CapabilityGrant grant;
      grant.key = "plugin:" + std::string(plugin) + "|" + std::string(command);
      grant.windows = kWindowPatterns;
      grants.push_back(grant);
      // Two permissions grant these two: the plugin's default set and the
      // explicit allow (the latter with the opener's command scope).
      if (grant.key == "plugin:dialog|message") grants.push_back(grant);
      if (grant.key == "plugin:opener|open_url") {
        // The entry pushed above is a copy and keeps its empty allow_urls; filling the list only
        // now gives the patterns to the second entry alone.
        grant.allow_urls.assign(kOpenUrlCommandScope.begin(), kOpenUrlCommandScope.end());
        grants.push_back(grant);
      }
    }
  }
  return grants;
}

// A URL glob: "*" stands for any text, everything else for itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy matching that remembers only the latest "*": star is its place in the pattern, mark the
  // place in the text where its match currently ends. For "a*c" against "abcc" the star first
  // takes nothing, then "b", then "bc", and the last "c" completes the match. Returning to the
  // latest star is enough, since an earlier one could gain nothing by taking more.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so that a "*" in the text is not paired with the
    // pattern's wildcard as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star takes one more character and the pattern resumes just after it.
      // Since mark only grows, the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match the empty rest, so "mailto:*" accepts "mailto:"; any other leftover
  // means the text ended too early.
  return p == pattern.size();
}

// URL schemes are case-insensitive: "HTTPS://x" is an https URL.
std::string with_lower_scheme(std::string_view url) {
  std::string text(url);
  auto colon = text.find(':');
  if (colon == std::string::npos) return text;
  for (std::size_t i = 0; i < colon; ++i)
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  return text;
}

}  // namespace

const DeploymentOrigins& deployment_origins() {
  // The language runs this initialiser once even when several threads make the first call, and the
  // reference stays valid until the program's statics are destroyed.
  static const DeploymentOrigins origins = make_origins();
  return origins;
}

bool publishable_key_form(std::string_view key) {
  std::string_view rest;
  for (std::string_view prefix : {std::string_view("pk_live_"), std::string_view("pk_test_")}) {
    if (key.starts_with(prefix)) rest = key.substr(prefix.size());
  }
  // An unknown prefix leaves rest empty, just as a bare prefix does, so this one test refuses
  // both. The length limit counts the prefix too.
  if (rest.empty() || key.size() > kMaxPublishableKey_chars) return false;
  // "=" may stand only at the end: in "pk_test_ab==" rest is "ab==" and padding is 2, while
  // "pk_test_a=b" fails because a "b" follows the first "=".
  const std::size_t padding = rest.find('=');
  if (padding != std::string_view::npos && rest.find_first_not_of('=', padding) != std::string_view::npos) {
    return false;
  }
  // Without padding the position is npos, and the minimum turns it into the length of rest, so the
  // whole remainder is checked.
  return std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(padding, rest.size())),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; });
}

std::string test_origins_script_for(std::string_view backend_origin, std::string_view sign_in_origin,
                                    std::string_view key) {
  // The origins passed the loopback check and the key the form check:
  // letters, digits and "+/=:." only, so they need no escaping inside the
  // string literals.
  std::string fields = "backendOrigin: '" + std::string(backend_origin) + "'";
  // An empty key drops both sign-in fields, whatever sign_in_origin holds; the script then carries
  // backendOrigin alone.
  if (!key.empty()) {
    fields += ", signInOrigin: '" + std::string(sign_in_origin) + "', signInPublishableKey: '" + std::string(key) + "'";
  }
  // Two locks are needed: freeze keeps the fields from changing, while writable and configurable
  // set to false keep page code from replacing or redefining the property itself.
  return "Object.defineProperty(window, '__zuvorTestOrigins', {value: Object.freeze({" + fields +
         "}), writable: false, configurable: false});";
}

// A refused key does not cancel the script. Both checks only clear the key, so the page still
// learns the backend origin.
std::string test_origins_script() {
  if (!endpoints::test_build()) return {};
  const auto& origins = deployment_origins();
  std::string key = endpoints::test_variable(endpoints::kSignInKeyVariable);
  if (!key.empty() && !publishable_key_form(key)) {
    // The value itself stays out of the log: it is the test's, but a key
    // pasted by mistake may be another secret.
    std::cerr << "[endpoints] " << endpoints::kSignInKeyVariable << " ignored: not a publishable key\n";
    key.clear();
  }
  // Without its stand-in the key would send the sign-in nowhere.
  if (origins.sign_in == endpoints::kUnreachableOrigin) key.clear();
  return test_origins_script_for(origins.web, origins.sign_in, key);
}

CspPolicy content_security_policy() {
  const auto& o = deployment_origins();
  // Without a DSN this is empty and join_sources() drops it, so connect-src then names no
  // crash-report host.
  const std::string crash = o.crash_report.value_or("");
  const std::string ipc_origin(kPageOrigin);
  const std::string asset_origin(kAssetOrigin);
  return {
      {"base-uri", "'self'"},
      {"child-src", "'self' blob:"},
      {"connect-src", join_sources({"'self'", "ipc:", ipc_origin, "blob:", "data:", o.web, o.sign_in, crash})},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'self'"},
      {"frame-src", "'self'"},
      {"img-src", join_sources({"'self'", "asset:", asset_origin, "blob:", "data:", o.web, o.sign_in_images,
                                o.user_content_images})},
      {"media-src", join_sources({"'self'", "asset:", asset_origin, "blob:", "data:", o.web})},
      {"object-src", "'none'"},
      {"script-src", join_sources({"'self'", "blob:", o.sign_in})},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

// Starts from the normal policy and finds the directives to widen by name, so renaming either of
// them there would silently leave it unwidened here.
CspPolicy development_content_security_policy() {
  const auto& o = deployment_origins();
  CspPolicy policy = content_security_policy();
  for (auto& directive : policy) {
    if (directive.name == "connect-src") {
      directive.sources = join_sources({directive.sources, kDevServerHttpOrigin, kDevServerWsOrigin});
    } else if (directive.name == "script-src") {
      // Unlike connect-src, this list is written out afresh instead of extended. A source added to
      // script-src in content_security_policy() must be added here as well.
      directive.sources =
          join_sources({"'self'", "blob:", o.sign_in, "'unsafe-eval'", kDevServerHttpOrigin, kDevServerWsOrigin});
    }
  }
  return policy;
}

std::string csp_header_value(const CspPolicy& policy) {
  std::string text;
  for (const auto& directive : policy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    // A directive without sources is written as its name alone, with no trailing space.
    if (!directive.sources.empty()) {
      text += ' ';
      text += directive.sources;
    }
  }
  return text;
}

AssetProtocolSettings asset_protocol_settings() {
  AssetProtocolSettings settings;
  settings.enabled = false;
  // Each entry starts with a variable that asset_path_in_scope() replaces by a folder. An entry
  // that starts with anything else matches nothing there.
  settings.scope = {"$APPDATA/recordings/*",    "$APPDATA/recordings/**", "$LOCALDATA/recordings/*",
                    "$LOCALDATA/recordings/**", "$TEMP/zuvor-*",          "$TEMP/zuvor-*/**"};
  return settings;
}

namespace {

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  // Normalising is purely textual, so the path need not exist. "/tmp//zuvor-1/./a/" yields "tmp",
  // "zuvor-1", "a".
  for (const auto& part : path.lexically_normal()) {
    auto text = part.string();
    // The root is dropped, so absolute and relative paths look alike afterwards; callers must
    // check is_absolute() first. A trailing slash shows up as an empty last part and is dropped
    // too.
    if (text.empty() || text == "/" || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

// Pattern components against path components; "**" spans any number.
bool components_match(std::span<const std::string> pattern, std::span<const std::string> path) {
  if (pattern.empty()) return path.empty();
  if (pattern.front() == "**") {
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (components_match(pattern.subspan(1), path.subspan(skip))) return true;
    }
    return false;
  }
  if (path.empty()) return false;
  // The glob sees one component at a time, which is what keeps a single "*" from crossing a "/".
  return glob_matches(pattern.front(), path.front()) && components_match(pattern.subspan(1), path.subspan(1));
}

}  // namespace

bool asset_path_in_scope(const std::filesystem::path& path, std::span<const std::string> scope,
                         const ScopeFolders& folders) {
  if (!path.is_absolute()) return false;
  // Has to look at the path as given: path_components() normalises, which would fold "a/../b" into
  // "b" and hide the "..".
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  const auto wanted = path_components(path);
  for (const auto& entry : scope) {
    std::string_view text = entry;
    const std::filesystem::path* base = nullptr;
    std::string_view rest;
    for (auto [name, folder] : {std::pair{std::string_view("$APPDATA"), &folders.app_data},
                                std::pair{std::string_view("$LOCALDATA"), &folders.local_data},
                                std::pair{std::string_view("$TEMP"), &folders.temp}}) {
      // The name must be followed by "/" or the end of the entry, so "$TEMPORARY/x" is not taken
      // for "$TEMP".
      if (text.starts_with(name) && (text.size() == name.size() || text[name.size()] == '/')) {
        base = folder;
        rest = text.substr(name.size());
      }
    }
    // Skips entries without a known variable and folders that are unset or relative. An empty base
    // would otherwise add no components, and "$TEMP/zuvor-*" would match directly under the root.
    if (base == nullptr || base->empty() || !base->is_absolute()) continue;
    auto pattern = path_components(*base);
    for (auto part : path_components(std::filesystem::path(std::string(rest)))) pattern.push_back(part);
    if (components_match(pattern, wanted)) return true;
  }
  return false;
}

std::span<const CapabilityGrant> capability_grants() {
  static const std::vector<CapabilityGrant> grants = make_grants();
  return grants;
}

bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

bool window_label_matches(std::string_view pattern, std::string_view label) {
  // Only a final "*" is a wildcard here; anywhere else it is compared literally.
  // "region-overlay-*" admits "region-overlay-2" and also the bare "region-overlay-".
  if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

Status authorize_plugin_command(std::string_view command, std::string_view window_label) {
  auto not_found = [&] { return fail("Command " + std::string(command) + " not found"); };
  if (!is_plugin_command(command)) return not_found();
  auto name = command.substr(std::string_view("plugin:").size());
  auto bar = name.find('|');
  // Both halves must be non-empty: "plugin:|show" has its bar at 0, and "plugin:window|" has
  // nothing after it.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return not_found();
  // This test decides which error the page gets. An unknown plugin is "not found"; an unlisted
  // command of a known plugin falls through to "not allowed by ACL", as does everything under
  // "window-state", which has no grants.
  if (std::find(kKnownPlugins.begin(), kKnownPlugins.end(), name.substr(0, bar)) == kKnownPlugins.end()) {
    return not_found();
  }
  // Only key and window label count here. The URL patterns of an open_url entry are left to
  // check_open_url(), which in turn knows nothing of windows.
  for (const auto& grant : capability_grants()) {
    if (grant.key != command) continue;
    for (const auto& pattern : grant.windows) {
      if (window_label_matches(pattern, window_label)) return {};
    }
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

bool is_plugin_command_allowed(std::string_view command, std::string_view window_label) {
  return authorize_plugin_command(command, window_label).has_value();
}

std::span<const std::string_view> opener_global_scope() { return kOpenerGlobalScope; }

Status check_open_url(std::string_view url) {
  // The lowered copy serves only for matching; the error text quotes the URL as the caller gave
  // it.
  const std::string text = with_lower_scheme(url);
  for (const auto& grant : capability_grants()) {
    if (grant.key != "plugin:opener|open_url") continue;
    // The open_url entry without a command scope has an empty list and contributes nothing, so it
    // neither admits nor blocks a URL. The global scope is tried afterwards, and one match in
    // either is enough.
    for (const auto& pattern : grant.allow_urls) {
      if (glob_matches(pattern, text)) return {};
    }
  }
  for (auto pattern : kOpenerGlobalScope) {
    if (glob_matches(pattern, text)) return {};
  }
  return fail("Not allowed to open url " + std::string(url));
}

}  // namespace zuvor::context
