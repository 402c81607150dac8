// A private Xvfb for tests that change the screen (monitors, the pointer)
// or need it to themselves: no window manager (unless the test starts one),
// no other test's windows. It starts on a free display number and is
// stopped with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zuvor::testing {

class PrivateXvfb {
 public:
  // `extra_args` go to Xvfb as they stand ("-extension", "Composite").
  explicit PrivateXvfb(std::vector<std::string> extra_args = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Made before the fork: the child only execs.
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                                     "-nolisten", "tcp"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // Quiet: Xvfb reports every display number it finds taken.
      int null_fd = ::open("/dev/null", O_WRONLY);
      if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;
  ~PrivateXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // The server's process.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A window manager (openbox) on a private server, for tests of framed
// windows with no other test's windows beside them. `running()` once it
// frames new windows; stopped with the object.
class PrivateWindowManager {
 public:
  explicit PrivateWindowManager(const std::string& display) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      int null_fd = ::open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
      }
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) running_ = frames_a_probe(display);
  }
  PrivateWindowManager(const PrivateWindowManager&) = delete;
  PrivateWindowManager& operator=(const PrivateWindowManager&) = delete;
  ~PrivateWindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool running() const { return running_; }

 private:
  // Openbox is up in well under a second; a loaded machine building in
  // parallel may take several.
  static constexpr std::chrono::milliseconds kStartTimeout_ms{15000};
  // Openbox announces itself before it handles map requests, and drops
  // those that come in between: the probe asks again this often.
  static constexpr std::chrono::milliseconds kRemapInterval_ms{250};

  // Maps a window of its own until the manager frames it (a reparent
  // event), then destroys it.
  static bool frames_a_probe(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    const int fd = xcb_get_file_descriptor(c);
    const auto give_up = std::chrono::steady_clock::now() + kStartTimeout_ms;
    bool framed = false;
    while (!framed && xcb_connection_has_error(c) == 0 && std::chrono::steady_clock::now() < give_up) {
      xcb_map_window(c, probe);
      xcb_flush(c);
      const auto remap = std::chrono::steady_clock::now() + kRemapInterval_ms;
      while (!framed && std::chrono::steady_clock::now() < remap) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(remap - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1))) <= 0) continue;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
          framed = framed || (event->response_type & 0x7F) == XCB_REPARENT_NOTIFY;
          std::free(event);
        }
        if (xcb_connection_has_error(c) != 0) break;
      }
    }
    xcb_destroy_window(c, probe);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return framed;
  }

  pid_t pid_ = -1;
  bool running_ = false;
};

// A compositing manager (xcompmgr) on a server while it lives: `running()`
// once it has claimed the screen's compositing selection (_NET_WM_CM_S0),
// from when on it draws every window. Stopped with the object.
class PrivateCompositingManager {
 public:
  explicit PrivateCompositingManager(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char* name = "_NET_WM_CM_S0";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    auto* version = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
    if (atom != nullptr && version != nullptr) {
      // Told when the selection gets its owner, so nothing is polled.
      xcb_xfixes_select_selection_input(c, root, atom->atom, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
      xcb_flush(c);
      pid_ = fork();
      if (pid_ == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
          dup2(null_fd, STDOUT_FILENO);
          dup2(null_fd, STDERR_FILENO);
        }
        execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid_ > 0) running_ = owner_set(c, atom->atom);
    }
    std::free(atom);
    std::free(version);
    xcb_disconnect(c);
  }
  PrivateCompositingManager(const PrivateCompositingManager&) = delete;
  PrivateCompositingManager& operator=(const PrivateCompositingManager&) = delete;
  ~PrivateCompositingManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool running() const { return running_; }

 private:
  // As for the window manager: well under a second, several when loaded.
  static constexpr std::chrono::milliseconds kStartTimeout_ms{15000};

  static bool owner_set(xcb_connection_t* c, xcb_atom_t selection) {
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    if (owned) return true;
    const int fd = xcb_get_file_descriptor(c);
    const auto give_up = std::chrono::steady_clock::now() + kStartTimeout_ms;
    // Events already read with the owner's reply wait in xcb's queue, where
    // the socket no longer shows them: the queue is looked at before each
    // wait on the socket.
    const auto owner_was_set = [&] {
      bool set = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        set = set || (event->response_type & 0x7F) != 0;
        std::free(event);
      }
      return set;
    };
    while (xcb_connection_has_error(c) == 0 && std::chrono::steady_clock::now() < give_up) {
      if (owner_was_set()) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      pollfd wait{fd, POLLIN, 0};
      (void)::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
    }
    return owner_was_set();
  }

  pid_t pid_ = -1;
  bool running_ = false;
};

// Runs an X command-line tool (xrandr, xdotool) against `display`; its exit
// status.
inline int run_x_tool(const std::string& display, const std::string& tool_and_args) {
  const std::string command = "DISPLAY=" + display + " " + tool_and_args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

// Points $DISPLAY at another server while it lives (so that clients the test
// starts, such as TestWindow, open there), then puts the old value back.
class DisplayOverride {
 public:
  explicit DisplayOverride(const std::string& display) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    setenv("DISPLAY", display.c_str(), 1);
  }
  DisplayOverride(const DisplayOverride&) = delete;
  DisplayOverride& operator=(const DisplayOverride&) = delete;
  ~DisplayOverride() {
    if (old_) {
      setenv("DISPLAY", old_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace zuvor::testing
