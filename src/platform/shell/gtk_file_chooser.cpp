/*
 * Shows GTK's native open dialog and hands the user's choice to a callback. show_file_chooser
 * builds the dialog, ties the callback to its response signal and returns at once; on_response
 * later collects the files, destroys the dialog and calls the callback. The returned `close` is
 * the other way out: it cuts the signal first, so the callback is freed uncalled. Both ways drop
 * the one reference that creating the dialog gave, so only one of them may run.
 */
#include "platform/shell/gtk_file_chooser.h"

#include <memory>
#include <string>
#include <utility>

namespace zuvor::shell {
namespace {

struct PendingChoice {
  FileChooserAnswer answer;
};

// GTK 3 matches a filter's patterns case-sensitively, and files from
// cameras and other systems often carry upper-case extensions
// ("IMG_0001.JPG"): each letter of the extension becomes a bracket of its
// cases ("*.[jJ][pP][gG]"), and the pattern's own special characters are
// bracketed so that they match themselves.
std::string any_case_pattern(const std::string& extension) {
  // Text that is not UTF-8 cannot be walked by character; it is used as it stands, case-sensitive.
  if (!g_utf8_validate(extension.data(), static_cast<gssize>(extension.size()), nullptr)) return "*." + extension;
  std::string pattern = "*.";
  auto append = [&pattern](gunichar c) {
    // Six bytes is the most g_unichar_to_utf8 writes.
    char bytes[6];
    pattern.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
  };
  for (const char* at = extension.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    const gunichar lower = g_unichar_tolower(c);
    const gunichar upper = g_unichar_toupper(c);
    // Characters without case stay bare: "mp4" becomes "*.[mM][pP]4".
    if (lower != upper) {
      pattern += '[';
      append(lower);
      append(upper);
      // A few letters have a third, title-case form that is neither of the two, such as U+01C5.
      if (c != lower && c != upper) append(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == '\\') {
      pattern += '[';
      append(c);
      pattern += ']';
    } else {
      append(c);
    }
  }
  return pattern;
}

std::vector<ChosenItem> chosen_items(GtkFileChooser* chooser) {
  std::vector<ChosenItem> items;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* link = files; link != nullptr; link = link->next) {
    auto* file = static_cast<GFile*>(link->data);
    // A file without a local path goes out as its URL; one with neither is left out.
    if (gchar* path = g_file_get_path(file); path != nullptr) {
      items.push_back({ChosenItem::Kind::path, path});
      g_free(path);
    } else if (gchar* uri = g_file_get_uri(file); uri != nullptr) {
      items.push_back({ChosenItem::Kind::url, uri});
      g_free(uri);
    }
  }
  // The list and its file references both belong to the caller.
  g_slist_free_full(files, g_object_unref);
  return items;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  std::optional<std::vector<ChosenItem>> chosen;
  // Any other response leaves `chosen` without a value, which tells the callback that nothing was
  // picked.
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_items(GTK_FILE_CHOOSER(dialog));
  // Taken out first: the answer may close other dialogs, and destroying
  // this one frees `pending`.
  FileChooserAnswer answer = std::move(pending->answer);
  pending->answer = nullptr;
  gtk_native_dialog_destroy(dialog);
  if (answer) answer(std::move(chosen));
  // Released last: until the callback returns, no new dialog can get the address that the caller
  // holds as `key`.
  g_object_unref(dialog);
}

}  // namespace

ShownFileChooser show_file_chooser(const FileChooserRequest& request, GtkWindow* owner, FileChooserAnswer answer) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title ? request.title->c_str() : nullptr, owner,
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!request.start_path.empty()) {
    // A path that does not exist takes the file branch too.
    if (g_file_test(request.start_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, request.start_path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, request.start_path.c_str());
    }
  }
  for (const FileChooserFilter& given : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, given.name.c_str());
    for (const std::string& extension : given.extensions) {
      gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingChoice{std::move(answer)};  // owned by the signal connection
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), pending,
      [](gpointer data, GClosure*) { delete static_cast<PendingChoice*>(data); }, static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return ShownFileChooser{dialog, [dialog, pending] {
                            // Disconnecting runs the connection's destroy notify, which deletes
                            // `pending` and the callback in it.
                            g_signal_handlers_disconnect_by_data(dialog, pending);
                            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
                            g_object_unref(dialog);
                          }};
}

}  // namespace zuvor::shell
