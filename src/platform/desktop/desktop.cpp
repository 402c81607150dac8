/*
 * Shows message boxes whose answers run on a worker thread, puts text on the clipboard, and
 * manages the program's autostart entry. A box's response handler turns the button's index into
 * its label and queues the caller's function in Answers, whose thread runs the queue in order.
 * Answers is what the GTK side and the worker share; each open box refers to it weakly, so a box
 * does not keep it alive after the service has closed it. Autostart keeps only two strings and
 * finds the state on disk at each call.
 */
#include "platform/desktop/desktop.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "support/file_io.h"
#include "support/owned_thread.h"

namespace zuvor::platform::desktop {

// The answers' queue and the thread that runs them. Shared with the boxes
// still on screen, which may answer after the service is gone: their answer
// is then dropped.
struct MessageBoxService::Answers {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  bool closed = false;                      // guarded by mutex
  OwnedThread<> thread;

  // The thread uses a plain pointer to this object, so close() has to join it before the object
  // goes.
  void start() {
    thread = OwnedThread<>([this] {
      while (true) {
        std::function<void()> next;
        {
          std::unique_lock<std::mutex> lock(mutex);
          // The condition covers spurious wakeups and work pushed before the wait began.
          wake.wait(lock, [&] { return closed || !queue.empty(); });
          if (closed) return;
          next = std::move(queue.front());
          queue.pop_front();
        }
        // Runs with the mutex released, so a slow answer does not hold up push() on the GTK
        // thread.
        next();
      }
    });
  }

  void push(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // A box can still reach the queue while the service is closing; its work is dropped, as no
      // thread would run it.
      if (closed) return;
      queue.push_back(std::move(work));
    }
    wake.notify_one();
  }

  // Queued answers are discarded, but one already running is waited for, so the service's
  // destructor can take as long as that answer does.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      closed = true;
      queue.clear();
    }
    wake.notify_one();
    (void)thread.join();
  }
};

MessageBoxService::MessageBoxService() : answers_(std::make_shared<Answers>()) { answers_->start(); }

MessageBoxService::~MessageBoxService() { answers_->close(); }

namespace {

// Belongs to one dialog and is deleted with its signal connection. The pointer is untyped because
// Answers is a private type that cannot be named here.
struct OpenBox {
  std::weak_ptr<void> answers;  // MessageBoxService::Answers, typed below
  std::vector<std::string> buttons;
  MessageBoxAnswer answer;
};

}  // namespace

void MessageBoxService::show(const MessageBox& box, MessageBoxAnswer answer) {
  // The message goes through "%s" so that percent signs in it are not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", box.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  // Each button answers to Alt and a letter of its own, the first of its
  // label not taken by a button before it; an underscore in a label is
  // shown as one.
  std::string taken;
  // For "Save", "Stop" and "Toss" the labels become "_Save", "S_top" and "T_oss". A label whose
  // letters are all taken gets no mark and no shortcut.
  for (std::size_t i = 0; i < box.buttons.size(); ++i) {
    std::string shown;
    bool marked = false;
    for (char c : box.buttons[i]) {
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!marked && std::isalpha(static_cast<unsigned char>(c)) && taken.find(lower) == std::string::npos) {
        shown += '_';
        taken += lower;
        marked = true;
      }
      if (c == '_') shown += '_';
      shown += c;
    }
    // The response id is the button's index. GTK's own ids are negative, so the handler can tell a
    // button from a closed window.
    gtk_dialog_add_button(GTK_DIALOG(dialog), shown.c_str(), static_cast<gint>(i));
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  auto* open = new OpenBox{answers_, box.buttons, std::move(answer)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* box = static_cast<OpenBox*>(data);
        std::string label;
        // Closing the box gives a negative response, which leaves the label empty.
        if (response >= 0 && static_cast<std::size_t>(response) < box->buttons.size()) label = box->buttons[response];
        if (auto answers = std::static_pointer_cast<Answers>(box->answers.lock())) {
          // The function and the label are copied because the OpenBox is gone by the time the
          // worker runs them.
          answers->push([answer = box->answer, label] { answer(label); });
        }
        // Comes last: destroying the dialog drops the connection that owns box.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      open, [](gpointer data, GClosure*) { delete static_cast<OpenBox*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

Status write_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("the clipboard is not available");
  // GTK keeps its own copy, so the caller's string need not outlive the call.
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Lets a clipboard manager keep the text after the program ends.
  gtk_clipboard_store(clipboard);
  return {};
}

namespace {

// The program's own file, for the entry's Exec line.
Result<std::string> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("find the program", ec.message());
  return path.string();
}

// A path as one quoted argument of a desktop entry's Exec key: the quoting
// of the Exec rules, then the escapes of a string value.
std::string exec_argument(const std::string& path) {
  // Always quoted, so no check for reserved characters is needed. A backslash in the path ends up
  // as four: quoting makes two of it and the string escapes double each.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A single percent sign would start a field code in an Exec line.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

Autostart::Autostart(std::string name, std::string title) : name_(std::move(name)), title_(std::move(title)) {}

Result<std::filesystem::path> Autostart::entry_path() const {
  std::filesystem::path config;
  // A relative value is treated like an unset one and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    config = std::filesystem::path(home) / ".config";
  } else {
    return fail("autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  }
  return config / "autostart" / (name_ + ".desktop");
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  struct stat st {};
  // Only the kind of file is looked at, not its text; stat follows links, so a link to a regular
  // file counts.
  if (::stat(path->c_str(), &st) == 0) return S_ISREG(st.st_mode);
  // ENOTDIR means that a part of the folder's path is not a directory, so no entry can exist
  // there. Other failures, such as a denied search, are reported and not taken for "off".
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail("read " + path->string(), errno_text(errno));
}

Status Autostart::enable() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  // Looked up before the folder is created, so a failure here leaves the disk untouched.
  auto program = own_executable();
  if (!program) return fail(program.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail("create " + path->parent_path().string(), ec.message());
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + title_ + "\nComment=" + title_ +
                      " start at login\nExec=" + exec_argument(*program) + "\nStartupNotify=false\nTerminal=false\n";
  return write_file_atomically(*path, entry);
}

Status Autostart::disable() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  // An entry that is already gone counts as removed.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail("remove " + path->string(), errno_text(errno));
  return {};
}

}  // namespace zuvor::platform::desktop
