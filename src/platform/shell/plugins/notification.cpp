// The notification set over the desktop's notification service
// (org.freedesktop.Notifications on the session bus). The desktop shows
// every program's notifications without asking: permission is granted.
#include "platform/shell/plugins/async.h"
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {
namespace {

// One name serves as both the bus name and the interface in the calls below, so it fills the first
// and third fields of each BusCall.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The service decides how long a notification stays.
constexpr gint32 kServerDefaultTimeout_ms = -1;

// Title, body and icon as text the bus can take. notice_from lets no empty title through; body and
// icon are empty when the page gave none.
struct Notice {
  std::string title;
  std::string body;
  std::string icon;
};

// Reads the three texts in turn and stops at the first bad one, so the page hears about the title
// before the body or icon. Errors are filed under `options` whichever object the texts came from.
Result<Notice> notice_from(const PluginCall& call, const Json& options) {
  auto text = [&](const char* key) -> Result<std::string> {
    auto found = options.find(key);
    // An absent key and an explicit null both read as empty text; a number or an object is an
    // error, not turned into text.
    if (found == options.end() || found->is_null()) return std::string();
    if (!found->is_string()) {
      return fail(
          invalid_args_text(call, "options", std::string("`") + key + "` must be a string, got " + write_json(*found)));
    }
    return found->get<std::string>();
  };
  Notice notice;
  auto title = text("title");
  if (!title) return fail(title.error());
  if (title->empty()) return fail(invalid_args_text(call, "options", "a notification needs a title"));
  auto body = text("body");
  if (!body) return fail(body.error());
  auto icon = text("icon");
  if (!icon) return fail(icon.error());
  return Notice{std::move(*title), std::move(*body), std::move(*icon)};
}

// Servers that parse markup in the body would take a page's "<" for a tag.
std::string body_for(const std::string& body, bool markup) {
  // A server that shows the body as plain text must get it unescaped, or the user would read "a
  // &lt; b" where the page wrote "a < b".
  if (!markup) return body;
  char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

using NotifyDone = std::function<void(const std::string& error)>;

// Makes two calls in a row: GetCapabilities tells whether the body needs escaping, then its reply
// handler builds and sends Notify. `done` gets an empty text on success and the bus error
// otherwise. The handler holds the state weakly, so a pending reply does not keep it alive; once
// the state is gone, nothing more is sent.
void send_notice(const std::shared_ptr<State>& state, Notice notice, NotifyDone done) {
  std::weak_ptr<State> weak = state;
  call_session_bus(
      state, BusCall{kService, kPath, kService, "GetCapabilities", nullptr},
      [weak, notice = std::move(notice), done = std::move(done)](GVariant* reply, const std::string& error) {
        auto state = weak.lock();
        if (state == nullptr) return;
        if (!error.empty()) return done(error);
        bool markup = false;
        GVariantIter* caps = nullptr;
        g_variant_get(reply, "(as)", &caps);
        const gchar* cap = nullptr;
        // "&s" lends a pointer into the reply instead of a copy, so `cap` must not be used after
        // the reply is released.
        while (caps != nullptr && g_variant_iter_next(caps, "&s", &cap)) {
          if (g_strcmp0(cap, "body-markup") == 0) markup = true;
        }
        if (caps != nullptr) g_variant_iter_free(caps);
        const AppSettings& settings = state->host.settings();
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (!settings.identifier.empty()) {
          g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(settings.identifier.c_str()));
        }
        const std::string body = body_for(notice.body, markup);
        // The 0 is the id of a notification to replace, so this one is new; the null stands for an
        // empty list of actions. g_variant_new copies the strings and uses up the hints builder,
        // which therefore needs no clearing.
        GVariant* parameters =
            g_variant_new("(susssasa{sv}i)", settings.name.c_str(), 0u, notice.icon.c_str(), notice.title.c_str(),
                          body.c_str(), nullptr, &hints, kServerDefaultTimeout_ms);
        call_session_bus(state, BusCall{kService, kPath, kService, "Notify", parameters},
                         [done](GVariant*, const std::string& error) { done(error); });
      });
}

// Sends the notices one at a time in list order: each callback starts the next send, and an empty
// list ends the chain with a null answer. The first error answers the page and drops the rest,
// while those sent before it stay on screen. With three notices and a failure on the second, the
// third is not tried.
void send_all(const std::shared_ptr<State>& state, std::vector<Notice> notices,
              std::shared_ptr<InvokeResponder> responder, std::string name) {
  if (notices.empty()) return responder->json(nullptr);
  Notice next = std::move(notices.front());
  notices.erase(notices.begin());
  std::weak_ptr<State> weak = state;
  send_notice(state, std::move(next),
              [weak, notices = std::move(notices), responder, name](const std::string& error) mutable {
                if (!error.empty()) return responder->error(step_error(name, error));
                if (auto state = weak.lock()) send_all(state, std::move(notices), responder, name);
              });
}

}  // namespace

void notification_set(const std::shared_ptr<State>& state, PluginCall& call) {
  const std::string& c = call.command;
  if (c == "is_permission_granted") return call.json(true);
  if (c == "request_permission" || c == "permission_state" || c == "check_permissions") return call.json("granted");
  if (c == "notify" || c == "show" || c == "batch") {
    std::vector<Notice> notices;
    if (c == "batch") {
      auto list = required_arg(call, "notifications");
      if (!list) return call.error(list.error());
      if (!(*list)->is_array()) {
        return call.error(invalid_args_text(call, "notifications", "expected a list, got " + write_json(**list)));
      }
      // The whole list is checked before anything is sent, so a bad third entry means the first
      // two are not shown either.
      for (const Json& options : **list) {
        if (!options.is_object()) return call.error(invalid_args_text(call, "notifications", "expected objects"));
        auto notice = notice_from(call, options);
        if (!notice) return call.error(notice.error());
        notices.push_back(std::move(*notice));
      }
    } else {
      const Json* options = optional_arg(call, "options");
      // Pages may wrap the texts in `options` or put them directly among the arguments; anything
      // but an object in `options` falls back to the arguments themselves.
      auto notice = notice_from(call, options != nullptr && options->is_object() ? *options : call.args());
      if (!notice) return call.error(notice.error());
      notices.push_back(std::move(*notice));
    }
    return send_all(state, std::move(notices), std::make_shared<InvokeResponder>(std::move(call.responder)),
                    call.full_name());
  }
  call.error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
