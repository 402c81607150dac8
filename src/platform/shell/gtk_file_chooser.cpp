#include "platform/shell/gtk_file_chooser.h"

#include <memory>
#include <utility>

namespace zuvor::shell {
namespace {

struct PendingChoice {
  FileChooserAnswer answer;
};

std::vector<ChosenItem> chosen_items(GtkFileChooser* chooser) {
  std::vector<ChosenItem> items;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* link = files; link != nullptr; link = link->next) {
    auto* file = static_cast<GFile*>(link->data);
    if (gchar* path = g_file_get_path(file); path != nullptr) {
      items.push_back({ChosenItem::Kind::path, path});
      g_free(path);
    } else if (gchar* uri = g_file_get_uri(file); uri != nullptr) {
      items.push_back({ChosenItem::Kind::url, uri});
      g_free(uri);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return items;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  std::optional<std::vector<ChosenItem>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_items(GTK_FILE_CHOOSER(dialog));
  // Taken out first: the answer may close other dialogs, and destroying
  // this one frees `pending`.
  FileChooserAnswer answer = std::move(pending->answer);
  pending->answer = nullptr;
  gtk_native_dialog_destroy(dialog);
  if (answer) answer(std::move(chosen));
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
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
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
                            g_signal_handlers_disconnect_by_data(dialog, pending);
                            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
                            g_object_unref(dialog);
                          }};
}

}  // namespace zuvor::shell
