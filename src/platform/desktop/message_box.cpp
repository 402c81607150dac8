#include "platform/desktop/message_box.h"

#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "support/owned_thread.h"

namespace zuvor::platform::desktop {

namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

std::string mnemonic_label(const std::string& label, std::string& taken) {
  std::string shown;
  bool marked = false;
  for (char c : label) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!marked && std::isalpha(static_cast<unsigned char>(c)) && taken.find(lower) == std::string::npos) {
      shown += '_';
      taken += lower;
      marked = true;
    }
    // A button's label is read with mnemonics: an underscore of the label
    // itself is written twice to be shown as one.
    if (c == '_') shown += '_';
    shown += c;
  }
  return shown;
}

GtkWidget* build_message_dialog(const MessageDialog& box) {
  GtkDialogFlags flags = GTK_DIALOG_DESTROY_WITH_PARENT;
  if (box.parent != nullptr) flags = static_cast<GtkDialogFlags>(flags | GTK_DIALOG_MODAL);
  GtkWidget* dialog =
      gtk_message_dialog_new(box.parent, flags, message_type(box.kind), GTK_BUTTONS_NONE, "%s", box.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  std::string taken;
  for (std::size_t i = 0; i < box.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), mnemonic_label(box.buttons[i], taken).c_str(), static_cast<gint>(i));
  }
  if (box.default_button >= 0) gtk_dialog_set_default_response(GTK_DIALOG(dialog), box.default_button);
  // A box of its own stands for the program, which may have no window on
  // screen: it must not open behind the others.
  if (box.parent == nullptr) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

// The answers' queue and the thread that runs them. Shared with the boxes
// still on screen, which may answer after the service is gone: their answer
// is then dropped.
struct MessageBoxService::Answers {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  bool closed = false;                      // guarded by mutex
  OwnedThread<> thread;

  void start() {
    thread = OwnedThread<>([this] {
      while (true) {
        std::function<void()> next;
        {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&] { return closed || !queue.empty(); });
          if (closed) return;
          next = std::move(queue.front());
          queue.pop_front();
        }
        next();
      }
    });
  }

  void push(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closed) return;
      queue.push_back(std::move(work));
    }
    wake.notify_one();
  }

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

struct OpenBox {
  std::weak_ptr<void> answers;  // MessageBoxService::Answers, typed below
  std::vector<std::string> buttons;
  MessageBoxAnswer answer;
};

}  // namespace

void MessageBoxService::show(const MessageBox& box, MessageBoxAnswer answer) {
  GtkWidget* dialog = build_message_dialog(MessageDialog{box.title, box.message, MessageKind::info, box.buttons});
  auto* open = new OpenBox{answers_, box.buttons, std::move(answer)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* box = static_cast<OpenBox*>(data);
        std::string label;
        if (response >= 0 && static_cast<std::size_t>(response) < box->buttons.size()) label = box->buttons[response];
        if (auto answers = std::static_pointer_cast<Answers>(box->answers.lock())) {
          answers->push([answer = box->answer, label] { answer(label); });
        }
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      open, [](gpointer data, GClosure*) { delete static_cast<OpenBox*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace zuvor::platform::desktop
