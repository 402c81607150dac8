// The clipboard-manager set on the desktop's clipboard (the CLIPBOARD
// selection, the one copy and paste use). Reads wait for the program that
// owns the clipboard to answer, on the main loop; an image read becomes an
// image resource of the calling window.
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {
namespace {

struct PendingRead {
  std::weak_ptr<State> state;
  std::string label;
  std::string name;
  InvokeResponder responder;
};

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  if (pending->state.expired()) return;
  if (text == nullptr) return pending->responder.error(step_error(pending->name, "the clipboard holds no text"));
  pending->responder.json(std::string(text));
}

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  auto state = pending->state.lock();
  if (state == nullptr) return;
  if (pixbuf == nullptr) return pending->responder.error(step_error(pending->name, "the clipboard holds no image"));
  auto image = image_from_pixbuf(pixbuf);
  if (!image) return pending->responder.error(step_error(pending->name, image.error()));
  auto id = state->images.add(pending->label, std::move(*image));
  if (!id) return pending->responder.error(step_error(pending->name, id.error()));
  pending->responder.json(*id);
}

}  // namespace

void clipboard_set(const std::shared_ptr<State>& state, PluginCall& call) {
  if (call.command == "write_text") {
    auto text = string_arg(call, "text");
    if (!text) return call.error(text.error());
    gtk_clipboard_set_text(clipboard(), text->c_str(), static_cast<gint>(text->size()));
    return call.null();
  }
  if (call.command == "read_text" || call.command == "read_image") {
    auto* pending = new PendingRead{state, call.caller(), call.full_name(), std::move(call.responder)};
    if (call.command == "read_text") return gtk_clipboard_request_text(clipboard(), on_text, pending);
    return gtk_clipboard_request_image(clipboard(), on_image, pending);
  }
  call.error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
