#include "platform/desktop/clipboard.h"

#include <memory>

namespace zuvor::platform::desktop {
namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

Status write_clipboard_text(const std::string& text) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) return fail("the clipboard is not available");
  gtk_clipboard_set_text(board, text.c_str(), static_cast<gint>(text.size()));
  // A clipboard manager may keep every target; store_clipboard hands it
  // over at exit. Storing here would wait for the manager inside the call.
  gtk_clipboard_set_can_store(board, nullptr, 0);
  return {};
}

void read_clipboard_text(ClipboardTextDone done) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) return done(fail("the clipboard is not available"));
  // GTK answers exactly once, also when nobody owns the clipboard.
  gtk_clipboard_request_text(
      board,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<ClipboardTextDone> answer(static_cast<ClipboardTextDone*>(data));
        if (text == nullptr) return (*answer)(fail("the clipboard holds no text"));
        (*answer)(std::string(text));
      },
      new ClipboardTextDone(std::move(done)));
}

void read_clipboard_image(ClipboardImageDone done) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) return done(nullptr);
  gtk_clipboard_request_image(
      board,
      [](GtkClipboard*, GdkPixbuf* image, gpointer data) {
        std::unique_ptr<ClipboardImageDone> answer(static_cast<ClipboardImageDone*>(data));
        (*answer)(image);
      },
      new ClipboardImageDone(std::move(done)));
}

void store_clipboard() {
  if (GtkClipboard* board = clipboard()) gtk_clipboard_store(board);
}

}  // namespace zuvor::platform::desktop
