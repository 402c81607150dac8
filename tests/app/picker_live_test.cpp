// The file pickers of the assembled application on the session's display:
// a page's call opens the real dialog, which this test answers through the
// dialog itself (its Cancel, or a path chosen in it and its Open), and the
// call answers the chosen path or null; its filter lists the files of its
// kinds whatever the case of their extensions. The dialog is driven in-process
// rather than by typed keys: other tests open windows on the same display
// at the same time and take the focus from under typed input.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/assembled_app.h"
#include "app/run_events.h"
#include "app/startup.h"
#include "context/web_assets.h"
#include "platform/shell/live_app.h"
#include "support/json.h"
#include "support/test_env.h"

namespace zuvor::app {
namespace {

using zuvor::testing::LiveApp;
using namespace std::chrono_literals;

struct PickerFixture : testing::AssembledAppTest {};

// The dialog takes a moment to appear and a chosen file a moment to be
// selected once its folder is read; 30 s bounds a lost one.
constexpr auto kDialogTimeout = 30s;
constexpr auto kPoll = 100ms;

// Starts the command in the page without waiting for it; its answer lands
// in window.__picked.
std::string start_pick(const std::string& command, const std::string& args) {
  return "window.__picked = null; fetch('/ipc/" + command +
         "', {method: 'POST', headers: {'content-type': 'application/json'}, body: " + args +
         "}).then(async (r) => { window.__picked = {status: r.status, text: await r.text()}; }); return true;";
}

// The shown file dialog of this title, on the main thread; null while there
// is none.
GtkWidget* shown_dialog(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    GtkWidget* window = GTK_WIDGET(at->data);
    const char* shown_title = gtk_window_get_title(GTK_WINDOW(window));
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window) && shown_title != nullptr &&
        title == shown_title) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

// Waits for the dialog of this title, then gives it `act` on the main
// thread until `act` says it is done (false: not yet, try again).
::testing::AssertionResult drive_dialog(LiveApp& live, const std::string& title,
                                        const std::function<bool(GtkWidget*)>& act) {
  const auto deadline = std::chrono::steady_clock::now() + kDialogTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool done = live.on_main([&] {
      GtkWidget* dialog = shown_dialog(title);
      return dialog != nullptr && act(dialog);
    });
    if (done) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(kPoll);
  }
  return ::testing::AssertionFailure() << "the dialog \"" << title << "\" was not shown or did not take the answer";
}

// The names of the files the dialog lists, as the user sees them through
// its filter: the rows of its file views (models with a column of files).
void collect_listed(GtkWidget* widget, std::set<std::string>& names) {
  GtkTreeModel* model = GTK_IS_TREE_VIEW(widget) ? gtk_tree_view_get_model(GTK_TREE_VIEW(widget)) : nullptr;
  int column = -1;
  for (int i = 0; model != nullptr && i < gtk_tree_model_get_n_columns(model) && column < 0; ++i) {
    if (gtk_tree_model_get_column_type(model, i) == G_TYPE_FILE) column = i;
  }
  if (column >= 0) {
    GtkTreeIter row;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
      GFile* file = nullptr;
      gtk_tree_model_get(model, &row, column, &file, -1);
      if (file == nullptr) continue;
      gchar* name = g_file_get_basename(file);
      names.insert(name);
      g_free(name);
      g_object_unref(file);
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { collect_listed(child, *static_cast<std::set<std::string>*>(data)); },
        &names);
  }
}

std::string joined(const std::set<std::string>& names) {
  std::ostringstream out;
  for (const std::string& name : names) out << "\"" << name << "\" ";
  return out.str();
}

TEST_F(PickerFixture, FiltersMatchExtensionsInAnyCase) {
  const std::filesystem::path folder = home.path() / "camera";
  std::filesystem::create_directories(folder);
  for (const char* name : {"IMG_0001.JPG", "Screenshot.PNG", "holiday.Jpeg", "plain.png", "CLIP.MP4", "notes.txt"})
    std::ofstream(folder / name) << "content";
  struct Case {
    std::string command;
    std::string args;
    std::string title;
    std::set<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"pick_image_file", "'{}'", "Choose an image", {"IMG_0001.JPG", "Screenshot.PNG", "holiday.Jpeg", "plain.png"}},
      {"pick_replacement_file", "JSON.stringify({extensions: ['mp4']})", "Choose a replacement file", {"CLIP.MP4"}},
  };
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));
        for (const Case& c : cases) {
          ASSERT_TRUE(l.eval("main", start_pick(c.command, c.args)));
          // The dialog is sent to the folder, then its view is read until
          // the folder is listed (it is read in the background).
          std::set<std::string> last;
          bool sent = false;
          const ::testing::AssertionResult listed = drive_dialog(l, c.title, [&](GtkWidget* dialog) {
            if (!sent) sent = gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str()) != FALSE;
            last.clear();
            collect_listed(dialog, last);
            if (last != c.listed) return false;
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return true;
          });
          EXPECT_TRUE(listed) << c.command << " lists " << joined(last);
          if (!listed) {
            // Still up: closed, so that the call answers and the run ends.
            (void)drive_dialog(l, c.title, [](GtkWidget* dialog) {
              gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
              return true;
            });
          }
          ASSERT_TRUE(l.wait_until("main", "return window.__picked !== null;"));
        }
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

TEST_F(PickerFixture, TheChosenPathComesBackAndCancelAnswersNull) {
  const std::filesystem::path picture = home.path() / "holiday photo.png";
  std::ofstream(picture) << "not really a picture";
  auto app = build();
  LiveApp live(*app);
  auto code = live.run(
      [&](LiveApp& l) {
        ASSERT_TRUE(l.wait_loaded("main", "window.__zuvor_boot_ok === true"));

        ASSERT_TRUE(l.eval("main", start_pick("pick_import_file", "'{}'")));
        ASSERT_TRUE(drive_dialog(l, "Import to Zuvor", [](GtkWidget* dialog) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return true;
        }));
        ASSERT_TRUE(l.wait_until("main", "return window.__picked !== null;"));
        auto cancelled = l.eval("main", "return window.__picked;");
        ASSERT_TRUE(cancelled) << cancelled.error();
        EXPECT_EQ((*cancelled)["status"], 200) << *cancelled;
        EXPECT_EQ((*cancelled)["text"], "null") << *cancelled;

        ASSERT_TRUE(l.eval("main", start_pick("pick_import_file", "'{}'")));
        // The file is chosen in the dialog (selected once its folder is
        // read), then its Open is pressed.
        ASSERT_TRUE(drive_dialog(l, "Import to Zuvor", [&](GtkWidget* dialog) {
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
          gchar* selected = gtk_file_chooser_get_filename(chooser);
          const bool chosen = selected != nullptr && picture == selected;
          g_free(selected);
          if (!chosen) {
            gtk_file_chooser_select_filename(chooser, picture.c_str());
            return false;
          }
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
          return true;
        }));
        ASSERT_TRUE(l.wait_until("main", "return window.__picked !== null;"));
        auto chosen = l.eval("main", "return window.__picked;");
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ((*chosen)["status"], 200) << *chosen;
        EXPECT_EQ((*chosen)["text"], write_json(Json(picture.string()))) << *chosen;
      },
      on_run_event);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace zuvor::app
