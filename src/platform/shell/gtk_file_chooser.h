// The open-file chooser on GtkFileChooserNative (a desktop portal draws it
// where there is one, GTK's own dialog otherwise), shared by every caller
// that asks the user for a file.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/shell/file_chooser.h"

namespace zuvor::shell {

// What show_file_chooser leaves on screen: `key` names the dialog (for a
// caller's table of open dialogs), `close` takes it away without an answer
// (the answer is then dropped uncalled). `close` must not be called after
// the answer came.
struct ShownFileChooser {
  void* key = nullptr;
  std::function<void()> close;
};

// Main thread. Shows the chooser, modal (over `owner` when there is one),
// and returns at once; `answer` is called once, on the main thread, when the
// user is done. Only local files can be chosen.
ShownFileChooser show_file_chooser(const FileChooserRequest& request, GtkWindow* owner, FileChooserAnswer answer);

}  // namespace zuvor::shell
