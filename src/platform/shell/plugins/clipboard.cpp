// The clipboard-manager set over the desktop's clipboard. An image read
// becomes an image resource of the calling window.
#include "platform/desktop/clipboard.h"
#include "platform/shell/plugins/state.h"

namespace zuvor::shell::plugins {

// Writing text is answered before this returns, while the two reads answer later from their
// callbacks.
void clipboard_set(const std::shared_ptr<State>& state, PluginCall& call) {
  if (call.command == "write_text") {
    auto text = string_arg(call, "text");
    if (!text) return call.error(text.error());
    return call.reply(with_step(platform::desktop::write_clipboard_text(*text), call.full_name()));
  }
  // InvokeResponder is move-only; sharing it keeps the lambdas copyable. From here on `call` has
  // no responder, so errors must go through this one.
  auto responder = std::make_shared<InvokeResponder>(std::move(call.responder));
  std::weak_ptr<State> weak = state;
  const std::string name = call.full_name();
  if (call.command == "read_text") {
    return platform::desktop::read_clipboard_text([weak, responder, name](Result<std::string> text) {
      // Returning without an answer is enough: when the last copy of the responder goes, its
      // destructor sends the dropped-command error.
      if (weak.expired()) return;
      if (!text) return responder->error(step_error(name, text.error()));
      responder->json(*text);
    });
  }
  if (call.command == "read_image") {
    // The caller's label is copied because `call` is only borrowed and may be gone when the image
    // arrives.
    return platform::desktop::read_clipboard_image([weak, responder, name, label = call.caller()](GdkPixbuf* pixbuf) {
      auto state = weak.lock();
      if (state == nullptr) return;
      if (pixbuf == nullptr) return responder->error(step_error(name, "the clipboard holds no image"));
      auto image = image_from_pixbuf(pixbuf);
      if (!image) return responder->error(step_error(name, image.error()));
      // The image is stored under that label, and the page receives only its id.
      auto id = state->images.add(label, std::move(*image));
      if (!id) return responder->error(step_error(name, id.error()));
      responder->json(*id);
    });
  }
  responder->error(not_supported_text(call));
}

}  // namespace zuvor::shell::plugins
