// The policy, the grants of the capability `default` and the scopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "context/csp_support.h"
#include "context/security.h"

namespace zuvor::context {
namespace {

using testing::parse_policy;

// The expected source lists are built from these macros instead of literal addresses, so the
// checks follow the origins the tests were configured with.
const std::string kWebOrigin = ZUVOR_EXPECTED_BACKEND_ORIGIN;
const std::string kSignInOrigin = ZUVOR_EXPECTED_SIGN_IN_ORIGIN;

// The labels the program gives its windows.
const std::vector<std::string> kProgramLabels = {
    "main",     "camera-overlay",   "recorder-controls", "capture-launcher",  "post-capture-hud",
    "debugger", "region-overlay-0", "region-overlay-12", "monitor-overlay-1", "window-picker-7f3a",
};

// One decision of the table. The error is compared as a whole message, so a case also tells a
// command that is refused from one that is unknown.
struct AclCase {
  std::string command;
  std::string label;
  std::string error;  // empty: allowed
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// AclCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const AclCase& c, std::ostream* out) { *out << c.command << " from \"" << c.label << '"'; }

class AclTable : public ::testing::TestWithParam<AclCase> {};

// Each case asks both functions. is_plugin_command_allowed has to say yes exactly when
// authorize_plugin_command reports no error, so the two cannot drift apart.
TEST_P(AclTable, DecidesByCommandAndWindowLabel) {
  const auto& c = GetParam();
  const auto verdict = authorize_plugin_command(c.command, c.label);
  if (c.error.empty()) {
    // The streamed text is evaluated only when the check fails, so error() is read only from a
    // verdict that holds one.
    EXPECT_TRUE(verdict.has_value()) << c.command << " from " << c.label << ": " << verdict.error();
  } else {
    // This has to be an ASSERT: the next line reads error(), which a verdict with a value does not
    // have.
    ASSERT_FALSE(verdict.has_value()) << c.command << " from " << c.label;
    EXPECT_EQ(verdict.error(), c.error);
  }
  EXPECT_EQ(is_plugin_command_allowed(c.command, c.label), c.error.empty());
}

// The two messages mark different causes: "not allowed by ACL" for a command that is known but not
// granted to this window, "not found" for a name that belongs to no known plugin command. The name
// is repeated unchanged in both.
std::string refused(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }
std::string unknown(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// The star in a pattern may stand for nothing: "region-overlay-" fits "region-overlay-*", whereas
// "region-overlay" lacks the hyphen and is refused. "settings-popup" fits no pattern, so it is
// refused a command that "window-picker-42" may call.
INSTANTIATE_TEST_SUITE_P(
    Grants, AclTable,
    ::testing::Values(
        AclCase{"plugin:window|set_focus", "window-picker-42", ""},
        AclCase{"plugin:window|set_focus", "settings-popup", refused("plugin:window|set_focus")},
        // A pattern with "*" needs the text before it, hyphen included.
        AclCase{"plugin:window|set_focus", "window-picker", refused("plugin:window|set_focus")},
        AclCase{"plugin:window|set_focus", "region-overlay-", ""},
        AclCase{"plugin:window|set_focus", "region-overlay", refused("plugin:window|set_focus")},
        // Labels without "*" match exactly, case included.
        AclCase{"plugin:event|listen", "main-2", refused("plugin:event|listen")},
        AclCase{"plugin:event|listen", "Main", refused("plugin:event|listen")},
        AclCase{"plugin:event|listen", "", refused("plugin:event|listen")},
        AclCase{"plugin:event|listen", "xmain", refused("plugin:event|listen")},
        // Known commands that are not granted.
        AclCase{"plugin:window|hide", "main", refused("plugin:window|hide")},
        AclCase{"plugin:window|minimize", "main", refused("plugin:window|minimize")},
        AclCase{"plugin:window|set_always_on_top", "main", refused("plugin:window|set_always_on_top")},
        AclCase{"plugin:window|set_title", "main", refused("plugin:window|set_title")},
        AclCase{"plugin:clipboard-manager|write_image", "main", refused("plugin:clipboard-manager|write_image")},
        AclCase{"plugin:clipboard-manager|clear", "main", refused("plugin:clipboard-manager|clear")},
        AclCase{"plugin:dialog|save", "main", refused("plugin:dialog|save")},
        AclCase{"plugin:window-state|save_window_state", "main", refused("plugin:window-state|save_window_state")},
        // Granted ones, one per plugin.
        AclCase{"plugin:app|version", "main", ""}, AclCase{"plugin:autostart|enable", "main", ""},
        AclCase{"plugin:clipboard-manager|write_text", "post-capture-hud", ""},
        AclCase{"plugin:deep-link|get_current", "main", ""}, AclCase{"plugin:dialog|message", "main", ""},
        AclCase{"plugin:global-shortcut|register", "main", ""}, AclCase{"plugin:image|rgba", "debugger", ""},
        AclCase{"plugin:menu|popup", "main", ""}, AclCase{"plugin:notification|notify", "recorder-controls", ""},
        AclCase{"plugin:opener|open_url", "post-capture-hud", ""}, AclCase{"plugin:path|join", "main", ""},
        AclCase{"plugin:process|restart", "main", ""}, AclCase{"plugin:resources|close", "main", ""},
        AclCase{"plugin:tray|set_tooltip", "main", ""}, AclCase{"plugin:updater|check", "main", ""},
        AclCase{"plugin:webview|internal_toggle_devtools", "debugger", ""},
        AclCase{"plugin:window|set_progress_bar", "main", ""},
        // Commands of no plugin the shell has, and names that are no
        // plugin command at all.
        AclCase{"plugin:fs|read_file", "main", unknown("plugin:fs|read_file")},
        AclCase{"plugin:window", "main", unknown("plugin:window")},
        AclCase{"plugin:|show", "main", unknown("plugin:|show")},
        AclCase{"plugin:window|", "main", unknown("plugin:window|")},
        AclCase{"list_monitors", "main", unknown("list_monitors")}));

// The parameterised cases run under the suite name Grants/AclTable, so this plain test can use the
// name AclTable with another fixture class. GoogleTest fails a suite whose tests have different
// fixtures.
TEST(AclTable, EveryProgramWindowMayCallEveryGrantedCommand) {
  for (const auto& grant : capability_grants()) {
    // The ten labels reach each of the nine window patterns: six exact names, and three patterns
    // with a star, of which "region-overlay-*" is tried with a one-digit and a two-digit number.
    for (const auto& label : kProgramLabels) {
      EXPECT_TRUE(is_plugin_command_allowed(grant.key, label)) << grant.key << " from " << label;
    }
  }
}

// Pins the whole grant list: the number of entries, the distinct keys for each plugin, the windows
// of each entry and the entries that carry address patterns. Adding or removing a grant therefore
// means changing the numbers here too.
TEST(Grants, HoldTheListedKeysWithTheNineWindowPatterns) {
  const auto grants = capability_grants();
  std::set<std::string> keys;
  std::map<std::string, int> plugins;
  for (const auto& grant : grants) {
    keys.insert(grant.key);
    ASSERT_TRUE(grant.key.starts_with("plugin:")) << grant.key;
    // Adding 0 creates the plugin's counter without counting yet, because a key can occur in two
    // entries; the distinct keys are counted further down. The 7 is the length of "plugin:", so in
    // "plugin:dialog|save" the bar is at 13 and the 6 characters from 7 on give "dialog".
    plugins[grant.key.substr(7, grant.key.find('|') - 7)] += 0;
    EXPECT_EQ(grant.windows, (std::vector<std::string>{"camera-overlay", "capture-launcher", "debugger", "main",
                                                       "monitor-overlay-*", "post-capture-hud", "recorder-controls",
                                                       "region-overlay-*", "window-picker-*"}))
        << grant.key;
    // Address patterns belong to the open_url command alone. On another command they would be a
    // grant nobody expects, so its list must be empty.
    if (grant.key != "plugin:opener|open_url") {
      EXPECT_TRUE(grant.allow_urls.empty()) << grant.key;
    }
  }
  // There are two more entries than keys, since dialog|message and opener|open_url have two
  // entries each. The eighteen plugin counts below add up to the same 138.
  EXPECT_EQ(keys.size(), 138u);
  EXPECT_EQ(grants.size(), 140u);
  for (const auto& key : keys) plugins[key.substr(7, key.find('|') - 7)] += 1;
  EXPECT_EQ(plugins, (std::map<std::string, int>{{"app", 8},
                                                 {"autostart", 3},
                                                 {"clipboard-manager", 3},
                                                 {"deep-link", 1},
                                                 {"dialog", 2},
                                                 {"event", 4},
                                                 {"global-shortcut", 3},
                                                 {"image", 5},
                                                 {"menu", 22},
                                                 {"notification", 17},
                                                 {"opener", 2},
                                                 {"path", 8},
                                                 {"process", 2},
                                                 {"resources", 1},
                                                 {"tray", 12},
                                                 {"updater", 4},
                                                 {"webview", 5},
                                                 {"window", 36}}));
  auto entries_of = [&](std::string_view key) {
    return std::count_if(grants.begin(), grants.end(), [&](const auto& g) { return g.key == key; });
  };
  EXPECT_EQ(entries_of("plugin:dialog|message"), 2);
  EXPECT_EQ(entries_of("plugin:opener|open_url"), 2);
  // The order of the entries counts here: first the one without address patterns, then the one
  // with two. Comparing the lists separately also shows that the patterns are not merged into one
  // entry.
  std::vector<std::vector<std::string>> open_url_scopes;
  for (const auto& grant : grants) {
    if (grant.key == "plugin:opener|open_url") open_url_scopes.push_back(grant.allow_urls);
  }
  EXPECT_EQ(open_url_scopes, (std::vector<std::vector<std::string>>{{}, {"x-apple.systempreferences:*", "mailto:*"}}));
}

// The accepted addresses draw on two lists. mailto, tel, http and https are in the global scope,
// whereas "x-apple.systempreferences:*" appears only in the grant of open_url, so a match in
// either list has to be enough.
TEST(Opener, AcceptsTheScopesAndRefusesTheRest) {
  // The upper-case address shows that the case of the scheme does not matter, and the one on port
  // 8080 that plain http is not tied to a default port.
  for (const char* url :
       {"https://zuvor.app/s/abc", "http://localhost:8080/x", "mailto:team@example.com", "tel:+4930123456",
        "x-apple.systempreferences:com.apple.preference.security", "HTTPS://EXAMPLE.COM/"}) {
    EXPECT_TRUE(check_open_url(url).has_value()) << url;
  }
  // Near misses are among these: "x-apple.other:" shares only its beginning with an allowed
  // scheme, and the leading blank before "https" must not be trimmed away. The empty address is
  // refused like the rest.
  for (const char* url : {"file:///etc/passwd", "zuvor://open?x=1", "javascript:alert(1)", "ftp://example.com/",
                          "x-apple.other:thing", "smb://server/share", "", " https://example.com"}) {
    auto verdict = check_open_url(url);
    ASSERT_FALSE(verdict.has_value()) << url;
    // The message repeats the address exactly as it was passed in, so for the empty one it ends
    // with the blank after "url".
    EXPECT_EQ(verdict.error(), "Not allowed to open url " + std::string(url));
  }
  EXPECT_EQ(std::vector<std::string_view>(opener_global_scope().begin(), opener_global_scope().end()),
            (std::vector<std::string_view>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Policy, HasTheThirteenDirectivesWithTheirSources) {
  const auto policy = content_security_policy();
  // The names are compared as a list, not as a set: the directives have to come in alphabetical
  // order and none may occur twice.
  std::vector<std::string> names;
  for (const auto& d : policy) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"base-uri", "child-src", "connect-src", "default-src", "font-src",
                                             "form-action", "frame-src", "img-src", "media-src", "object-src",
                                             "script-src", "style-src", "worker-src"}));
  // The sources are read back from the finished header text, so these checks cover the joining of
  // the directives as well as their content. A missing directive makes at() throw, which fails the
  // test.
  const auto p = parse_policy(csp_header_value(policy));
  using V = std::vector<std::string>;
  EXPECT_EQ(p.at("base-uri"), V{"'self'"});
  EXPECT_EQ(p.at("child-src"), (V{"'self'", "blob:"}));
  EXPECT_EQ(p.at("default-src"), V{"'self'"});
  EXPECT_EQ(p.at("font-src"), (V{"'self'", "data:"}));
  EXPECT_EQ(p.at("form-action"), V{"'self'"});
  EXPECT_EQ(p.at("frame-src"), V{"'self'"});
  EXPECT_EQ(p.at("object-src"), V{"'none'"});
  EXPECT_EQ(p.at("script-src"), (V{"'self'", "blob:", kSignInOrigin}));
  EXPECT_EQ(p.at("style-src"), (V{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(p.at("worker-src"), (V{"'self'", "blob:"}));
  // The IPC channel is a path of the page's own origin.
  const auto& connect = p.at("connect-src");
  // The next check forms begin() + 7, which is valid only with at least seven sources, so a
  // shorter list has to end the test here.
  ASSERT_GE(connect.size(), 7u);
  EXPECT_EQ((V{connect.begin(), connect.begin() + 7}),
            (V{"'self'", "ipc:", "zuvor://localhost", "blob:", "data:", kWebOrigin, kSignInOrigin}));
  const auto& crash = deployment_origins().crash_report;
  // The origin for crash reports is optional. When it is set it is the eighth and last source;
  // without it the list ends after the seven fixed ones.
  EXPECT_EQ(connect.size(), crash ? 8u : 7u);
  if (crash) {
    EXPECT_EQ(connect.back(), *crash);
  }
  EXPECT_EQ(p.at("img-src"), (V{"'self'", "asset:", "asset://localhost", "blob:", "data:", kWebOrigin,
                                deployment_origins().sign_in_images, "https://*.googleusercontent.com"}));
  EXPECT_EQ(p.at("media-src"), (V{"'self'", "asset:", "asset://localhost", "blob:", "data:", kWebOrigin}));
  // This looks at the production policy in all its directives. The development variant is the one
  // that adds 'unsafe-eval', and there only to script-src.
  for (const auto& d : policy) EXPECT_EQ(d.sources.find("'unsafe-eval'"), std::string::npos) << d.name;
  // Shows the header format on a small policy: name and sources are separated by a blank,
  // directives by "; ", and nothing follows the last one.
  EXPECT_EQ(csp_header_value({{"a", "x y"}, {"b", "z"}}), "a x y; b z");
}

TEST(Policy, DevelopmentVariantAdmitsTheDevServerOnly) {
  const auto prod = parse_policy(csp_header_value(content_security_policy()));
  const auto dev = parse_policy(csp_header_value(development_content_security_policy()));
  // The loop below walks the names of the production policy only, so a directive that exists just
  // in the development variant would go unnoticed without this count.
  ASSERT_EQ(dev.size(), 13u);
  for (const auto& [name, sources] : prod) {
    // These two directives are meant to differ and are compared on their own below; the others
    // have to be equal, including the order of their sources.
    if (name == "connect-src" || name == "script-src") continue;
    EXPECT_EQ(dev.at(name), sources) << name;
  }
  // The expected list is built from the production one, so the development variant has to keep
  // those sources in place and add the two server addresses, http first, at the end.
  auto connect = prod.at("connect-src");
  connect.push_back("http://localhost:1420");
  connect.push_back("ws://localhost:1420");
  EXPECT_EQ(dev.at("connect-src"), connect);
  EXPECT_EQ(dev.at("script-src"), (std::vector<std::string>{"'self'", "blob:", kSignInOrigin, "'unsafe-eval'",
                                                            "http://localhost:1420", "ws://localhost:1420"}));
}

// The key goes into a script as it stands: only the key's own alphabet may
// pass, never a quote or anything that would end the string literal.
TEST(TestOrigins, TakeOnlyAPublishableKey) {
  // The prefix "pk_live_" has 8 characters, so this key is exactly kMaxPublishableKey_chars long.
  // It must still pass, while the same key with one more "A" must not.
  const std::string longest = "pk_live_" + std::string(kMaxPublishableKey_chars - 8, 'A');
  // An "=" is accepted at the end but not in the middle, and the prefix alone is no key. The case
  // with a final newline matters because some pattern matchers let an end anchor match before it,
  // and a line break would end the string literal.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"pk_live_Y2xlcmsuenV2b3IudGVzdCQ=", true},
      {"pk_test_Y2xlcmsuenV2b3IudGVzdCQ", true},
      {longest, true},
      {longest + "A", false},
      {"pk_live_", false},
      {"sk_live_Y2xlcmsuenV2b3IudGVzdCQ=", false},
      {"pk_live_Y2xl'cmsu", false},
      {"pk_live_Y2xl\\'", false},
      {"pk_live_Y2xl</script>", false},
      {"pk_live_Y2=xl", false},
      {"pk_live_Y2xl\n", false},
      {"", false},
  };
  for (const auto& [key, accepted] : cases) EXPECT_EQ(publishable_key_form(key), accepted) << key;
}

// The script is compared as a whole, since the page depends on its exact form. A property that is
// neither writable nor configurable cannot be replaced by a later script, and the frozen object
// keeps its fields from being changed.
TEST(TestOrigins, NameTheSignInStandInOnlyWithAKey) {
  // Without a key the sign-in origin is left out as well, although it was passed in: the two
  // appear together or not at all.
  EXPECT_EQ(test_origins_script_for("http://127.0.0.1:4000", "http://127.0.0.1:4001", ""),
            "Object.defineProperty(window, '__zuvorTestOrigins', {value: Object.freeze({backendOrigin: "
            "'http://127.0.0.1:4000'}), writable: false, configurable: false});");
  EXPECT_EQ(
      test_origins_script_for("http://127.0.0.1:4000", "http://127.0.0.1:4001", "pk_live_Y2xlcmsuenV2b3IudGVzdCQ="),
      "Object.defineProperty(window, '__zuvorTestOrigins', {value: Object.freeze({backendOrigin: "
      "'http://127.0.0.1:4000', signInOrigin: 'http://127.0.0.1:4001', signInPublishableKey: "
      "'pk_live_Y2xlcmsuenV2b3IudGVzdCQ='}), writable: false, configurable: false});");
}

TEST(AssetScope, CoversTheRecordingsAndTheProgramsTempFilesOnly) {
  const auto settings = asset_protocol_settings();
  // The scope is filled in although the protocol is switched off, so its path check is tested on
  // its own below.
  EXPECT_FALSE(settings.enabled);
  EXPECT_EQ(settings.scope,
            (std::vector<std::string>{"$APPDATA/recordings/*", "$APPDATA/recordings/**", "$LOCALDATA/recordings/*",
                                      "$LOCALDATA/recordings/**", "$TEMP/zuvor-*", "$TEMP/zuvor-*/**"}));
  const ScopeFolders folders{"/home/u/.local/share/com.tarvelin.zuvor", "/home/u/.local/share", "/tmp"};
  struct Case {
    const char* path;
    bool inside;
  };
  // The refused paths sit close to allowed ones. "recordingsX" only begins like the folder, and
  // "xzuvor-1" has the prefix in the wrong place. The paths with ".." fit a pattern by their text
  // but lead out of it. A doubled slash does no harm, while a relative or empty path is refused.
  for (auto [path, inside] : std::initializer_list<Case>{
           {"/home/u/.local/share/com.tarvelin.zuvor/recordings/zuvor-1700000000000.mp4", true},
           {"/home/u/.local/share/com.tarvelin.zuvor/recordings/unrecoverable/a.mp4", true},
           {"/home/u/.local/share/recordings/a.wav", true},
           {"/tmp/zuvor-upload-1.bin", true},
           {"/tmp/zuvor-dir/sub/file.webp", true},
           {"/tmp//zuvor-x", true},
           {"/home/u/.local/share/com.tarvelin.zuvor/hotkeys.json", false},
           {"/home/u/.local/share/com.tarvelin.zuvor/recordingsX/a.mp4", false},
           {"/tmp/other.bin", false},
           {"/tmp/xzuvor-1", false},
           {"/etc/passwd", false},
           {"/tmp/zuvor-x/../../etc/passwd", false},
           {"/home/u/.local/share/com.tarvelin.zuvor/recordings/../hotkeys.json", false},
           {"recordings/a.mp4", false},
           {"", false},
       }) {
    EXPECT_EQ(asset_path_in_scope(path, settings.scope, folders), inside) << path;
  }
  // An unresolved folder admits nothing.
  EXPECT_FALSE(asset_path_in_scope("/recordings/a.mp4", settings.scope, ScopeFolders{}));
}

}  // namespace
}  // namespace zuvor::context
