// A small X client for tests: a child process that opens its own
// connection, shows one titled window filled with a known pattern, and
// keeps it until the test ends. The window belongs to another process, as a
// user's window would, so the listing's own-process filter lets it through.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zuvor::testing {

// The pattern's pixel at (x, y) as R, G, B.
inline void pattern_rgb(std::uint32_t x, std::uint32_t y, std::uint8_t out[3]) {
  out[0] = static_cast<std::uint8_t>(x * 7);
  out[1] = static_cast<std::uint8_t>(y * 5);
  out[2] = ((x / 16 + y / 16) % 2) != 0 ? 255 : 0;
}

struct TestWindowSpec {
  std::string title = "Zuvor test window";
  std::string instance = "zuvortest";
  std::string class_name = "ZuvorTest";  // Latin-1, as WM_CLASS is
  std::int16_t x = 100;
  std::int16_t y = 120;
  std::uint16_t width = 320;
  std::uint16_t height = 200;
  // Whether the window names its process (_NET_WM_PID); many programs do not.
  bool names_its_process = true;
};

class TestWindow {
 public:
  // Starts the client; absent when it could not show its window.
  static std::optional<TestWindow> start(const TestWindowSpec& spec = {}) {
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0) return std::nullopt;
    if (pipe(to_child) != 0) {
      close(to_parent[0]);
      close(to_parent[1]);
      return std::nullopt;
    }
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      close(to_parent[0]);
      close(to_child[1]);
      std::uint32_t id = run_client(spec);
      ssize_t ignored = write(to_parent[1], &id, sizeof id);
      (void)ignored;
      char c;
      // Holds the window until the test closes the pipe (or dies).
      while (read(to_child[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    std::uint32_t id = 0;
    ssize_t got = read(to_parent[0], &id, sizeof id);
    close(to_parent[0]);
    TestWindow window(pid, to_child[1], id);
    if (got != sizeof id || id == 0) return std::nullopt;
    return window;
  }

  TestWindow(TestWindow&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), control_(std::exchange(other.control_, -1)), id_(other.id_) {}
  TestWindow& operator=(TestWindow&&) = delete;
  ~TestWindow() {
    if (control_ >= 0) close(control_);
    if (pid_ > 0) {
      int status = 0;
      // The client exits as soon as its pipe closes.
      for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

  std::uint32_t id() const { return id_; }
  pid_t pid() const { return pid_; }

 private:
  TestWindow(pid_t pid, int control, std::uint32_t id) : pid_(pid), control_(control), id_(id) {}

  static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  // Runs in the child: shows the window, answers its id (0 on failure).
  static std::uint32_t run_client(const TestWindowSpec& spec) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) return 0;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen->root_depth != 24) return 0;

    // The pattern as the window's background: the server repaints it by
    // itself wherever the window is exposed or redirected.
    xcb_pixmap_t background = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, background, screen->root, spec.width, spec.height);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, background, 0, nullptr);
    std::vector<std::uint8_t> row(std::size_t{spec.width} * 4);
    for (std::uint16_t y = 0; y < spec.height; ++y) {
      for (std::uint16_t x = 0; x < spec.width; ++x) {
        std::uint8_t rgb[3];
        pattern_rgb(x, y, rgb);
        row[x * 4 + 0] = rgb[2];
        row[x * 4 + 1] = rgb[1];
        row[x * 4 + 2] = rgb[0];
        row[x * 4 + 3] = 0;
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, background, gc, spec.width, 1, 0, static_cast<std::int16_t>(y), 0, 24,
                    static_cast<std::uint32_t>(row.size()), row.data());
    }

    xcb_window_t window = xcb_generate_id(c);
    std::uint32_t values[] = {background, std::uint32_t{XCB_EVENT_MASK_STRUCTURE_NOTIFY} | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, 24, window, screen->root, spec.x, spec.y, spec.width, spec.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                      values);
    xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, spec.title.size(),
                        spec.title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_NAME"), utf8, 8, spec.title.size(),
                        spec.title.data());
    std::string wm_class = spec.instance + '\0' + spec.class_name + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.size(),
                        wm_class.data());
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    if (spec.names_its_process)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // WM_NORMAL_HINTS: user-specified position and size, so a window
    // manager keeps the place asked for.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<std::uint32_t>(spec.x);
    hints[2] = static_cast<std::uint32_t>(spec.y);
    hints[3] = spec.width;
    hints[4] = spec.height;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(c, window);
    xcb_flush(c);
    // Wait for the window to be on screen.
    bool mapped = false;
    while (!mapped) {
      xcb_generic_event_t* event = xcb_wait_for_event(c);
      if (event == nullptr) return 0;
      std::uint8_t type = event->response_type & 0x7F;
      mapped = type == XCB_MAP_NOTIFY || type == XCB_EXPOSE;
      std::free(event);
    }
    // Leaves the connection open: the window lives as long as the process.
    return window;
  }

  pid_t pid_;
  int control_;
  std::uint32_t id_;
};

}  // namespace zuvor::testing
