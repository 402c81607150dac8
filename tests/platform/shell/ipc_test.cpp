// The IPC channel's wire rules: who is refused, how a POST becomes a
// request, how answers go back, and where the router sends each command.
#include "platform/shell/ipc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/shell/bridge.h"
#include "platform/shell/navigation.h"
#include "support/test_env.h"

namespace zuvor::shell {
namespace {

// Builds the request the shell accepts, so each test changes only the part it is about. The
// command goes into the path as given, which means callers do their own percent-encoding, and an
// empty command leaves the path at "/ipc/".
IpcHttpRequest own_request(std::string command, std::string body = "{}") {
  IpcHttpRequest r;
  r.method = "POST";
  r.path = "/ipc/" + command;
  r.headers = {{"Content-Type", "application/json"}, {"Origin", "zuvor://localhost"}};
  r.body.assign(body.begin(), body.end());
  r.page_url = "zuvor://localhost/index.html#/recorder-controls";
  r.label = "main";
  return r;
}

std::string body_text(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// The method, path and body stay valid in each case, so a 403 can only come from the window label,
// the page address or the Origin header. The last two cases keep our page address and change only
// the origin, which shows that a good page address is not enough by itself.
TEST(IpcRefusal, PagesThatAreNotOursAreRefusedWith403) {
  struct Case {
    const char* name;
    // No value stands for a web view that belongs to no window; the first case differs from an
    // accepted request in this alone.
    std::optional<std::string> label;
    std::string page_url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"web view of no window", std::nullopt, "zuvor://localhost/index.html", "zuvor://localhost"},
      {"outside web page", "main", "https://example.com/", "https://example.com"},
      {"data page", "main", "data:text/html,hi", "null"},
      {"file page", "main", "file:///tmp/x.html", "null"},
      {"our scheme on another host", "main", "zuvor://evil/index.html", "zuvor://evil"},
      {"loopback http page", "main", "http://localhost:1420/", "http://localhost:1420"},
      {"our page, foreign frame origin", "main", "zuvor://localhost/index.html", "https://example.com"},
      {"our page, opaque frame origin", "main", "zuvor://localhost/index.html", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IpcHttpRequest r = own_request("ping");
    r.label = c.label;
    r.page_url = c.page_url;
    // Replaces the whole header list instead of adding to it; otherwise the Origin set by
    // own_request would stay in front of the one under test.
    r.headers = {{"Content-Type", "application/json"}};
    if (c.origin) r.headers.emplace_back("Origin", *c.origin);
    auto read = read_ipc_request(r);
    // Must be an ASSERT: std::get throws when the variant holds the other type, so the checks
    // below may run only on a refusal.
    ASSERT_TRUE(std::holds_alternative<SchemeResponse>(read));
    EXPECT_EQ(std::get<SchemeResponse>(read).status, 403);
    EXPECT_EQ(std::get<SchemeResponse>(read).content_type, "text/plain;charset=utf-8");
  }
}

TEST(IpcRefusal, OurPageWithOrWithoutOriginHeaderPasses) {
  IpcHttpRequest with = own_request("ping");
  EXPECT_FALSE(refusal_reason(with));
  IpcHttpRequest without = with;
  // The new list has no Origin at all. An absent header passes on the strength of label and page
  // address, unlike the "null" origin above, which is present and refused.
  without.headers = {{"content-type", "application/json"}};
  EXPECT_FALSE(refusal_reason(without));
}

TEST(IpcRead, CommandNameIsPercentDecoded) {
  // %3A decodes to ":" and %7C to "|", the two separators in plugin command names. The router
  // compares decoded names, so decoding has to happen while the request is read.
  auto read = read_ipc_request(own_request("plugin%3Awindow%7Cset_focus"));
  ASSERT_TRUE(std::holds_alternative<InvokeRequest>(read));
  EXPECT_EQ(std::get<InvokeRequest>(read).command, "plugin:window|set_focus");
  EXPECT_EQ(std::get<InvokeRequest>(read).window_label, "main");
}

// These requests come from our own page and window, so they get past the 403 checks and the status
// reflects the form of the request alone.
TEST(IpcRead, MalformedRequestsAnswer400Or405) {
  struct Case {
    const char* name;
    IpcHttpRequest request;
    int status;
  };
  IpcHttpRequest get = own_request("ping");
  get.method = "GET";
  IpcHttpRequest bad_json = own_request("ping", "{\"a\":");
  // The first value is complete and valid, so this fails only if the reader insists that nothing
  // but one value is in the body.
  IpcHttpRequest trailing = own_request("ping", "{} {}");
  // A parser that lets the last key win would quietly read this as {"a":2}; the channel has to
  // refuse it.
  IpcHttpRequest duplicate = own_request("ping", R"({"a":1,"a":2})");
  // The two escape cases fail differently: "%zz" has no hex digits to decode, while "%00" decodes
  // properly but yields a NUL, which a command name may not contain.
  const Case cases[] = {
      {"not POST", get, 405},
      {"no command", own_request(""), 400},
      {"bad escape", own_request("pi%zzng"), 400},
      {"NUL in name", own_request("pi%00ng"), 400},
      {"broken JSON", bad_json, 400},
      {"two values", trailing, 400},
      {"duplicate key", duplicate, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_ipc_request(c.request);
    ASSERT_TRUE(std::holds_alternative<SchemeResponse>(read));
    EXPECT_EQ(std::get<SchemeResponse>(read).status, c.status);
  }
}

TEST(IpcRead, BodiesAndHeaders) {
  // An empty JSON body means {}.
  auto empty = read_ipc_request(own_request("ping", ""));
  ASSERT_TRUE(std::holds_alternative<InvokeRequest>(empty));
  // Compared with an empty object because a null value would not be equal to it; handlers can then
  // look up arguments without a special case for a missing body.
  EXPECT_EQ(std::get<Json>(std::get<InvokeRequest>(empty).body), Json::object());

  // Raw bytes stay bytes, NULs and all; x-zuvor-* headers pass in lower
  // case, others are dropped.
  IpcHttpRequest raw = own_request("write_upload_temp_file", std::string("a\0b", 3));
  raw.headers = {{"Content-Type", "application/octet-stream"},
                 {"X-Zuvor-Extension", "webm"},
                 {"x-zuvor-http-meta", R"({"method":"PUT"})"},
                 {"Authorization", "secret"}};
  auto read = read_ipc_request(raw);
  ASSERT_TRUE(std::holds_alternative<InvokeRequest>(read));
  const auto& request = std::get<InvokeRequest>(read);
  EXPECT_EQ(std::get<Bytes>(request.body), (Bytes{'a', 0, 'b'}));
  // Comparing the whole map also proves what is absent: Content-Type and Authorization are gone.
  // Only header names are lowered; the values arrive unchanged.
  EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"x-zuvor-extension", "webm"},
                                                                 {"x-zuvor-http-meta", R"({"method":"PUT"})"}}));
}

TEST(IpcAnswer, EachKindHasItsStatusAndType) {
  SchemeResponse json = answer_response(InvokeAnswer::of_json(Json{{"ok", true}}));
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(body_text(json), R"({"ok":true})");
  // The 201 inside the meta header is data for the page. The response's own status stays 200, and
  // the header is passed on untouched.
  SchemeResponse bytes =
      answer_response(InvokeAnswer::of_bytes({1, 2, 3}, {{"x-zuvor-http-meta", R"({"status":201})"}}));
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, (Bytes{1, 2, 3}));
  EXPECT_EQ(bytes.headers, (AnswerHeaders{{"x-zuvor-http-meta", R"({"status":201})"}}));
  zuvor::testing::TempDir dir;
  // The unnamed stream closes at the end of this statement, so the three bytes are on disk before
  // the file is opened for reading.
  std::ofstream(dir.path() / "f.bin") << "abc";
  SchemeResponse file = answer_response(InvokeAnswer::of_file(open_file_for_reading(dir.path() / "f.bin", 16).value()));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.content_type, "application/octet-stream");
  // A file answer carries an open file and its size in file_body and leaves body empty, so a
  // consumer has to look at file_body first.
  ASSERT_TRUE(file.file_body.has_value());
  EXPECT_EQ(file.file_body->size_bytes, 3u);
  EXPECT_TRUE(file.body.empty());
  SchemeResponse error = answer_response(InvokeAnswer::of_error("stat /x: No such file or directory"));
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(error.content_type, "text/plain;charset=utf-8");
  EXPECT_EQ(body_text(error), "stat /x: No such file or directory");
}

// Stands in for the shell around the router: the hooks write down what they are asked to do, and
// the tests check both the answer and these records. GoogleTest builds a new fixture for each
// test, so the records start empty. hooks.plugin is left unset here, and one test below sets it.
struct RouterFixture : ::testing::Test {
  std::vector<std::string> invoked;
  std::vector<std::tuple<std::optional<std::string>, std::string, Json>> emitted;
  std::vector<std::string> devtools;
  IpcRouterHooks hooks;

  RouterFixture() {
    // No value means allowed; a text means refused and becomes the error the page sees. The grant
    // for set_focus depends on the window, the one for the devtools command does not.
    hooks.plugin_gate = [](std::string_view label, std::string_view command) -> std::optional<std::string> {
      if (command == "plugin:window|set_focus" && label == "main") return std::nullopt;
      if (command == "plugin:webview|internal_toggle_devtools") return std::nullopt;
      return "Command " + std::string(command) + " not allowed by ACL";
    };
    hooks.emit = [this](const std::optional<std::string>& target, std::string_view event, const Json& payload) {
      emitted.emplace_back(target, std::string(event), payload);
    };
    hooks.open_devtools = [this](std::string_view label) { devtools.emplace_back(label); };
    // Answers before returning, which route() relies on when it counts answers.
    hooks.invoke = [this](InvokeRequest request, InvokeResponder responder) {
      invoked.push_back(request.command);
      responder.json("handled");
    };
  }

  // Sends one command through the router and returns its answer. The responder refers to local
  // variables, so this works only while hooks answer during the call and keep no responder for
  // later.
  InvokeAnswer route(std::string command, Json args, std::string label = "main") {
    InvokeRequest request{label, std::move(command), std::move(args), {}};
    InvokeAnswer answer;
    int answers = 0;
    route_ipc_request(hooks, std::move(request), InvokeResponder([&](InvokeAnswer a) {
                        answer = std::move(a);
                        ++answers;
                      }));
    // Catches a request left without an answer, where the page would wait forever, as well as one
    // answered twice.
    EXPECT_EQ(answers, 1);
    return answer;
  }
};

TEST_F(RouterFixture, ApplicationCommandsReachTheHandler) {
  InvokeAnswer a = route("start_video_recording", Json::object());
  EXPECT_EQ(a.kind, InvokeAnswer::Kind::json);
  EXPECT_EQ(invoked, std::vector<std::string>{"start_video_recording"});
}

TEST_F(RouterFixture, PluginCommandsGoThroughTheGateAndNeverReachTheHandler) {
  InvokeAnswer refused = route("plugin:window|hide", Json::object());
  EXPECT_EQ(refused.kind, InvokeAnswer::Kind::error);
  EXPECT_EQ(refused.error, "Command plugin:window|hide not allowed by ACL");

  // The same command is granted to "main" below, so the refusal here comes from the window label
  // alone.
  InvokeAnswer other_window = route("plugin:window|set_focus", Json::object(), "some-window");
  EXPECT_EQ(other_window.error, "Command plugin:window|set_focus not allowed by ACL");

  // Granted, but not one the shell carries out.
  InvokeAnswer granted = route("plugin:window|set_focus", Json::object());
  EXPECT_EQ(granted.error, "Command plugin:window|set_focus not found");

  // The router carries this command out itself through open_devtools, passing the label of the
  // window that asked, and still answers with JSON although no plugin hook is set.
  InvokeAnswer tools = route("plugin:webview|internal_toggle_devtools", Json::object(), "camera-overlay");
  EXPECT_EQ(tools.kind, InvokeAnswer::Kind::json);
  EXPECT_EQ(devtools, std::vector<std::string>{"camera-overlay"});
  EXPECT_TRUE(invoked.empty());
}

TEST_F(RouterFixture, GrantedPluginCommandsReachTheShellsPluginsOnly) {
  std::vector<std::string> plugin_calls;
  hooks.plugin = [&](InvokeRequest request, InvokeResponder responder) {
    plugin_calls.push_back(request.window_label + " " + request.command);
    responder.json("plugin answer");
  };
  // The same call ended in "not found" in the test above; setting the plugin hook is what changes
  // the outcome.
  EXPECT_EQ(route("plugin:window|set_focus", Json::object()).json, "plugin answer");
  EXPECT_EQ(route("plugin:window|set_focus", Json::object(), "some-window").error,
            "Command plugin:window|set_focus not allowed by ACL");
  EXPECT_EQ(route("plugin:webview|internal_toggle_devtools", Json::object()).kind, InvokeAnswer::Kind::json);
  // One entry for three calls: the refused call stopped at the gate, and the devtools call was
  // handled without the plugin hook.
  EXPECT_EQ(plugin_calls, std::vector<std::string>{"main plugin:window|set_focus"});
  EXPECT_TRUE(invoked.empty());
}

// The fixture's gate would refuse the name "__event_emit", so the JSON answers also show that
// emitting does not depend on a plugin grant.
TEST_F(RouterFixture, PageEmitsToAllOrOneWindow) {
  EXPECT_EQ(route("__event_emit", Json{{"event", "zuvor:a"}, {"payload", {{"n", 1}}}, {"target", nullptr}}).kind,
            InvokeAnswer::Kind::json);
  EXPECT_EQ(route("__event_emit", Json{{"event", "zuvor:b"}, {"target", "recorder-controls"}}).kind,
            InvokeAnswer::Kind::json);
  ASSERT_EQ(emitted.size(), 2u);
  // A null target means all windows and reaches the hook as no value; a string names one window. A
  // payload left out, as in the second call, arrives as JSON null.
  EXPECT_EQ(std::get<0>(emitted[0]), std::nullopt);
  EXPECT_EQ(std::get<2>(emitted[0]), (Json{{"n", 1}}));
  EXPECT_EQ(std::get<0>(emitted[1]), std::optional<std::string>("recorder-controls"));
  EXPECT_TRUE(std::get<2>(emitted[1]).is_null());

  // In turn: no event name, an empty one, and a target that is neither null nor a string. The
  // count below stays at 2, so a bad request is turned down before anything is emitted.
  for (const Json& bad : {Json{{"payload", 1}}, Json{{"event", ""}}, Json{{"event", "e"}, {"target", 5}}}) {
    EXPECT_EQ(route("__event_emit", bad).kind, InvokeAnswer::Kind::error) << bad.dump();
  }
  EXPECT_EQ(emitted.size(), 2u);
  EXPECT_TRUE(invoked.empty());
}

TEST(Bridge, EventTextsAreQuotedForTheScript) {
  // The event name holds a double quote and a closing script tag. Pasted in raw, the quote would
  // end the string literal and the rest would be read as code.
  std::string script = delivery_script("zuvor:x\"</script>", Json{{"s", "a\u2028b"}});
  EXPECT_EQ(script.find("zuvor:x\"<"), std::string::npos);
  EXPECT_NE(bridge_script("main").find("\"main\""), std::string::npos);
}

TEST(Navigation, TargetsAreNormalised) {
  // Scheme and host are lowered and the port is not part of the host, so comparisons can use plain
  // string equality.
  NavigationTarget t = parse_navigation_target("HTTPS://Example.COM:8443/a?b#c");
  EXPECT_EQ(t.scheme, "https");
  EXPECT_EQ(t.host, std::optional<std::string>("example.com"));
  // An address without a host gives no value, not an empty string; text that is not an address
  // gives an empty scheme.
  EXPECT_EQ(parse_navigation_target("about:blank").host, std::nullopt);
  EXPECT_EQ(parse_navigation_target("not a url").scheme, "");
  EXPECT_TRUE(is_own_page("zuvor://localhost/index.html?x#/y"));
  EXPECT_FALSE(is_own_page("zuvor://localhost.evil.com/"));
}

}  // namespace
}  // namespace zuvor::shell
