// Waiting until windows have left the screen. A window another client (the
// toolkit) hides is gone from the screen once the X server has unmapped it,
// which the server announces to every client that asked (UnmapNotify, or
// DestroyNotify for a window destroyed at once): a grab of the screen taken
// after that no longer holds it, and the windows below have been exposed.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "platform/display/connection.h"
#include "platform/display/display_layer.h"

namespace zuvor::platform::display {

class UnmapWait {
 public:
  // Starts watching the windows that are on screen now (the others count as
  // gone), on a connection of its own; call it before the windows are
  // hidden, so that their unmapping cannot pass unseen.
  static Result<std::unique_ptr<UnmapWait>> watch(const std::vector<WindowHandle>& windows,
                                                  const char* display_name = nullptr);

  // Until every watched window has been unmapped or destroyed, or `limit`
  // has passed; true when all went. Windows that the server no longer knows
  // count as gone.
  bool wait(std::chrono::milliseconds limit);

  // The windows still on screen.
  std::size_t pending() const { return pending_.size(); }

 private:
  explicit UnmapWait(std::unique_ptr<XConnection> conn) : conn_(std::move(conn)) {}
  void take(xcb_generic_event_t* event);

  std::unique_ptr<XConnection> conn_;
  std::set<xcb_window_t> pending_;
};

}  // namespace zuvor::platform::display
