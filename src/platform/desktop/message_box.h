// Message boxes on GTK: the one box both the tray's questions and the
// pages' dialog commands show, and a service that shows the tray's boxes
// without blocking their caller.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zuvor::platform::desktop {

enum class MessageKind { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  // Left to right, as shown; each answers to Alt and a letter of its own.
  std::vector<std::string> buttons;
  // Modal over this window; none: a box of its own, kept above the others.
  GtkWindow* parent = nullptr;
  // The button Enter presses; none when negative.
  int default_button = -1;
};

// The box, not yet shown. Its "response" signal carries the index of the
// pressed button (negative when it was closed without one). Main thread.
GtkWidget* build_message_dialog(const MessageDialog& dialog);

// The label a button shows: the first letter of the label not taken by a
// button before it marked as its mnemonic, underscores kept as they are.
// `taken` gathers the letters used.
std::string mnemonic_label(const std::string& label, std::string& taken);

struct MessageBox {
  std::string title;
  std::string message;
  // Left to right; the answer is the label of the button pressed.
  std::vector<std::string> buttons;
};

// The label of the pressed button; empty when the box was closed without one.
using MessageBoxAnswer = std::function<void(const std::string& label)>;

// Shows boxes without an owner window, each on its own, and hands every
// answer to a thread of the service's own, one after another, so that an
// answer may take its time (wait for a recording to be saved) without
// stopping the windows. The thread is joined when the service goes; answers
// still queued then are dropped.
class MessageBoxService {
 public:
  MessageBoxService();
  ~MessageBoxService();
  MessageBoxService(const MessageBoxService&) = delete;
  MessageBoxService& operator=(const MessageBoxService&) = delete;

  // Main thread. Returns once the box is on its way to the screen.
  void show(const MessageBox& box, MessageBoxAnswer answer);

 private:
  struct Answers;
  std::shared_ptr<Answers> answers_;
};

}  // namespace zuvor::platform::desktop
