// The desktop's clipboard (the CLIPBOARD selection, the one copy and paste
// use) on GTK. Main thread only. Reads wait for the program that owns the
// clipboard to answer, on the main loop, and answer once.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "support/result.h"

namespace zuvor::platform::desktop {

// Puts the text on the clipboard, marked as one a clipboard manager may
// keep (see store_clipboard).
Status write_clipboard_text(const std::string& text);

// The clipboard's text; an error when it holds none.
using ClipboardTextDone = std::function<void(Result<std::string> text)>;
void read_clipboard_text(ClipboardTextDone done);

// The clipboard's image, borrowed for the call; null when it holds none.
using ClipboardImageDone = std::function<void(GdkPixbuf* image)>;
void read_clipboard_image(ClipboardImageDone done);

// Hands what the program put on the clipboard to a clipboard manager, if
// the desktop runs one, and waits (on the main loop) until it has taken it:
// called at exit, so that a copy outlives the program.
void store_clipboard();

}  // namespace zuvor::platform::desktop
