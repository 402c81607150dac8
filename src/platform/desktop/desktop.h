// Small desktop services the tray relies on: a message box with three
// buttons of its own that never blocks its caller, plain text on the
// clipboard, and the per-user start at login.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"

namespace zuvor::platform::desktop {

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

// Main thread. Puts the text on the clipboard (the CLIPBOARD selection).
Status write_clipboard_text(const std::string& text);

// Start at login: an XDG autostart entry in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart) that runs this program.
class Autostart {
 public:
  // `name` is the entry's file name without ".desktop", `title` its Name.
  Autostart(std::string name, std::string title);
  // The folder is looked up on every call: the environment decides.
  Result<bool> is_enabled() const;
  Status enable() const;
  Status disable() const;
  Result<std::filesystem::path> entry_path() const;

 private:
  std::string name_;
  std::string title_;
};

}  // namespace zuvor::platform::desktop
