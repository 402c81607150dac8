// The dialog set: the desktop's message box, whose answer is the pressed
// button, and the open-file chooser (GtkFileChooserNative, which a
// desktop portal may draw). Both are modal over the calling window and
// answer when the user is done; the main loop runs on meanwhile.
#include <algorithm>

#include "platform/desktop/message_box.h"
#include "platform/shell/gtk_file_chooser.h"
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {
namespace {

// A button's place in its vector matters: on_message_response takes the response number as an
// index into it.
struct Button {
  std::string answer;  // what the page gets: "Ok", "Cancel", "Yes", "No" or a custom label
  // The text on the button. It differs from the answer only for the standard "Ok", which is shown
  // as "OK".
  std::string shown;
  bool cancels = false;  // what closing the box without a button answers
};

// Builds the buttons in display order, the cancelling one first and the affirmative one last,
// because `message` makes the last one the default. A successful result holds at least one button,
// and exactly one of them cancels.
Result<std::vector<Button>> buttons_of(const PluginCall& call) {
  auto ok_label = optional_string_arg(call, "okButtonLabel");
  if (!ok_label) return fail(ok_label.error());
  auto cancel_label = optional_string_arg(call, "cancelButtonLabel");
  if (!cancel_label) return fail(cancel_label.error());
  auto standard = [](std::string answer, const std::optional<std::string>& custom, bool cancels) {
    // A custom label replaces the answer as well as the text: with okButtonLabel "Save" the page
    // gets "Save", not "Ok". An empty label counts as none.
    if (custom && !custom->empty()) return Button{*custom, *custom, cancels};
    // Copied before `answer` is moved from in the next line.
    std::string shown = answer == "Ok" ? "OK" : answer;
    return Button{std::move(answer), std::move(shown), cancels};
  };
  const Json* buttons = optional_arg(call, "buttons");
  // No buttons given means a lone Ok. It is marked as cancelling too, so closing the box gives the
  // same answer as pressing it.
  if (buttons == nullptr || (buttons->is_string() && buttons->get<std::string>() == "Ok")) {
    return std::vector<Button>{standard("Ok", *ok_label, true)};
  }
  if (buttons->is_string()) {
    const std::string kind = buttons->get<std::string>();
    if (kind == "OkCancel")
      return std::vector<Button>{standard("Cancel", *cancel_label, true), standard("Ok", *ok_label, false)};
    // The yes and no kinds pass no custom label, so okButtonLabel and cancelButtonLabel have no
    // effect on them.
    if (kind == "YesNo")
      return std::vector<Button>{standard("No", std::nullopt, true), standard("Yes", std::nullopt, false)};
    if (kind == "YesNoCancel") {
      return std::vector<Button>{standard("Cancel", std::nullopt, true), standard("No", std::nullopt, false),
                                 standard("Yes", std::nullopt, false)};
    }
  } else if (buttons->is_object() && buttons->size() == 1) {
    // The custom form is an object with one member, its key the kind and its value the labels, as
    // in {"OkCustom": "Got it"}.
    const std::string kind = buttons->begin().key();
    const Json& labels = buttons->begin().value();
    auto custom = [](const Json& label, bool cancels) -> std::optional<Button> {
      // A label that is not text yields nothing, which makes the whole set fail below instead of
      // showing a box with a button missing.
      if (!label.is_string()) return std::nullopt;
      return Button{label.get<std::string>(), label.get<std::string>(), cancels};
    };
    std::vector<std::optional<Button>> made;
    if (kind == "OkCustom") made = {custom(labels, true)};
    if (kind == "OkCancelCustom" && labels.is_array() && labels.size() == 2) {
      // The page lists the affirmative label first, and the order is turned round here: ["Save",
      // "Discard"] becomes Discard, which cancels, then Save.
      made = {custom(labels[1], true), custom(labels[0], false)};
    }
    if (kind == "YesNoCancelCustom" && labels.is_array() && labels.size() == 3) {
      // The same reversal for three labels: [yes, no, cancel] becomes cancel, no, yes.
      made = {custom(labels[2], true), custom(labels[1], false), custom(labels[0], false)};
    }
    // An unknown kind or a wrong number of labels leaves `made` empty. That needs its own test,
    // since all_of is true for an empty range.
    if (!made.empty() && std::all_of(made.begin(), made.end(), [](const auto& b) { return b.has_value(); })) {
      std::vector<Button> out;
      for (auto& b : made) out.push_back(std::move(*b));
      return out;
    }
  }
  return fail(invalid_args_text(call, "buttons", "unknown buttons " + write_json(*buttons)));
}

platform::desktop::MessageKind message_kind(const std::string& kind) {
  if (kind == "warning") return platform::desktop::MessageKind::warning;
  if (kind == "error") return platform::desktop::MessageKind::error;
  // An unknown kind is shown as plain information, not refused.
  return platform::desktop::MessageKind::info;
}

// What a message box needs until the user answers. The "response" connection owns it and frees it
// when the handler goes. The state is held weakly, so an open box does not keep it alive.
struct PendingMessage {
  std::weak_ptr<State> state;
  std::vector<Button> buttons;
  InvokeResponder responder;
};

// Erasing a key that is already gone does nothing, so the response and the destroy handler may
// both call this for one dialog.
void forget_dialog(State& state, void* dialog) { state.closers.erase(dialog); }

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  std::string answer;
  // Start from the answer for closing the box. GTK reports a closed window with a negative
  // response, which fails the index test below and leaves this answer standing.
  for (const Button& b : pending->buttons) {
    if (b.cancels) answer = b.answer;
  }
  if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons.size()) {
    // With the buttons No and Yes, response 1 answers "Yes", while a delete event (-4) answers
    // "No".
    answer = pending->buttons[static_cast<std::size_t>(response)].answer;
  }
  pending->responder.json(answer);
  if (auto state = pending->state.lock()) forget_dialog(*state, dialog);
  // Destroying comes last, because it drops the dialog's handlers and `pending` belongs to one of
  // them.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Every argument is read before a widget is built, so an error returns with nothing to undo.
void message(const std::shared_ptr<State>& state, PluginCall& call) {
  auto text = string_arg(call, "message");
  if (!text) return call.error(text.error());
  auto title = optional_string_arg(call, "title");
  if (!title) return call.error(title.error());
  auto kind = optional_string_arg(call, "kind");
  if (!kind) return call.error(kind.error());
  auto buttons = buttons_of(call);
  if (!buttons) return call.error(buttons.error());
  platform::desktop::MessageDialog box;
  box.title = title->value_or(state->host.settings().name);
  box.message = *text;
  box.kind = message_kind(kind->value_or("info"));
  // Pushed in the order of `buttons`, which on_message_response relies on when it turns a response
  // into an answer.
  for (const Button& b : *buttons) box.buttons.push_back(b.shown);
  box.parent = state->host.gtk_window(call.caller());
  // The last button is the affirmative one: for OkCancel this is index 1, Ok. The list is not
  // empty here, so the index is not negative.
  box.default_button = static_cast<int>(buttons->size()) - 1;
  GtkWidget* dialog = platform::desktop::build_message_dialog(box);
  // The buttons and the responder move out here, so neither `*buttons` nor the call's responder
  // may be used below. The answer now comes from on_message_response.
  auto* pending = new PendingMessage{state, std::move(*buttons), std::move(call.responder)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_message_response), pending,
      [](gpointer data, GClosure*) { delete static_cast<PendingMessage*>(data); }, static_cast<GConnectFlags>(0));
  // The closer holds a bare pointer and so must not outlive the widget; the destroy handler below
  // removes it.
  state->closers[dialog] = [dialog] { gtk_widget_destroy(dialog); };
  // A parent that goes first takes the dialog with it; its page is gone too.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        if (auto s = static_cast<std::weak_ptr<State>*>(data)->lock()) forget_dialog(*s, widget);
      }),
      new std::weak_ptr<State>(state),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }, static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

void open(const std::shared_ptr<State>& state, PluginCall& call) {
  const Json* given = optional_arg(call, "options");
  // Options that are missing or not an object count as empty. Members of the wrong type are passed
  // over as well, where `message` would report an error.
  const Json options = given != nullptr && given->is_object() ? *given : Json::object();
  auto flag = [&](const char* key) {
    auto found = options.find(key);
    return found != options.end() && found->is_boolean() && found->get<bool>();
  };
  auto text = [&](const char* key) {
    auto found = options.find(key);
    return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  FileChooserRequest request;
  request.directory = flag("directory");
  request.multiple = flag("multiple");
  // Set only when there is text, so that the request otherwise keeps its own default title.
  if (std::string title = text("title"); !title.empty()) request.title = std::move(title);
  request.start_path = text("defaultPath");
  if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const Json& f : *filters) {
      if (!f.is_object()) continue;
      FileChooserFilter filter;
      auto name = f.find("name");
      if (name != f.end() && name->is_string()) filter.name = name->get<std::string>();
      if (auto extensions = f.find("extensions"); extensions != f.end() && extensions->is_array()) {
        for (const Json& ext : *extensions) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      request.filters.push_back(std::move(filter));
    }
  }
  // The callback takes over the responder, so the call itself must not be answered after this.
  auto responder = std::make_shared<InvokeResponder>(std::move(call.responder));
  // The callback is made before the chooser's key is known. Both sides share this cell, which is
  // filled once show_file_chooser returns.
  auto key = std::make_shared<void*>(nullptr);
  const bool multiple = request.multiple;
  ShownFileChooser shown = show_file_chooser(
      request, state->host.gtk_window(call.caller()),
      [responder, key, multiple, weak = std::weak_ptr<State>(state)](std::optional<std::vector<ChosenItem>> chosen) {
        Json answer(nullptr);
        // No value leaves the answer null.
        if (chosen) {
          Json paths = Json::array();
          for (const ChosenItem& item : *chosen) {
            // An item without a local path is left out, so the page may get fewer paths than the
            // user chose.
            if (auto path = local_path_of(item)) paths.push_back(std::move(*path));
          }
          if (multiple) {
            // With multiple choice the answer is a list, even one with no paths in it. Otherwise
            // it is the first path, or null when none is left.
            answer = std::move(paths);
          } else if (!paths.empty()) {
            answer = paths[0];
          }
        }
        responder->json(std::move(answer));
        if (auto s = weak.lock()) forget_dialog(*s, *key);
      });
  *key = shown.key;
  state->closers[shown.key] = std::move(shown.close);
}

}  // namespace

void dialog_set(const std::shared_ptr<State>& state, PluginCall& call) {
  if (call.command == "message") return message(state, call);
  if (call.command == "open") return open(state, call);
  call.error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
