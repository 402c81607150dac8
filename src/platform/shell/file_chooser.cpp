/*
 * Turns a chosen item into a local path, passing paths through unchecked and letting GLib parse
 * URLs.
 */
#include "platform/shell/file_chooser.h"

#include <glib.h>

namespace zuvor::shell {

Result<std::string> local_path_of(const ChosenItem& item) {
  if (item.kind == ChosenItem::Kind::path) return item.text;
  GError* error = nullptr;
  gchar* path = g_filename_from_uri(item.text.c_str(), nullptr, &error);
  // GLib's own message is dropped for a fixed text.
  if (error != nullptr) g_error_free(error);
  if (path == nullptr) return fail("URL is not a valid path");
  std::string text(path);
  g_free(path);
  return text;
}

}  // namespace zuvor::shell
