/*
 * Tracks a set of mapped windows on a private X connection and waits until the server has reported
 * each one unmapped or destroyed. Watching subscribes to the events and fills the set; each event
 * then removes its window, both at the end of the setup and during the wait. The set is shared by
 * these steps, and an empty one means that nothing is left to wait for.
 */
#include "platform/display/unmap_wait.h"

#include <poll.h>

#include <cerrno>

namespace zuvor::platform::display {

Result<std::unique_ptr<UnmapWait>> UnmapWait::watch(const std::vector<WindowHandle>& windows,
                                                    const char* display_name) {
  auto conn = XConnection::open(display_name);
  if (!conn) return fail(conn.error());
  std::unique_ptr<UnmapWait> wait(new UnmapWait(std::move(*conn)));
  xcb_connection_t* c = wait->conn_->get();
  const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  struct Asked {
    xcb_window_t window;
    xcb_void_cookie_t select;
    xcb_get_window_attributes_cookie_t attributes;
  };
  // All requests go out before any answer is read, so many windows cost about one round trip
  // instead of one each.
  std::vector<Asked> asked;
  for (WindowHandle handle : windows) {
    const auto window = static_cast<xcb_window_t>(handle);
    // Selected first, then asked whether it is mapped: an unmapping between
    // the two is then either seen in the answer or announced after it.
    asked.push_back({window, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, mask),
                     xcb_get_window_attributes(c, window)});
  }
  for (const Asked& a : asked) {
    Reply<xcb_generic_error_t> refused(xcb_request_check(c, a.select));
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, a.attributes, nullptr));
    // A window that is mapped but hidden by an unmapped parent (unviewable) is still watched, as
    // only the unmapped state is skipped here.
    if (refused || !attributes || attributes->map_state == XCB_MAP_STATE_UNMAPPED) continue;
    wait->pending_.insert(a.window);
  }
  // Events that came with the answers (an unmapping already under way).
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) wait->take(event);
  return wait;
}

// Takes ownership of the event and frees it. The 0x7f drops the bit that marks events sent by
// another client, so 146 is read as 18, UnmapNotify. Erasing a window that is not in the set does
// nothing, so a repeated notice is harmless.
void UnmapWait::take(xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case XCB_UNMAP_NOTIFY:
      pending_.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
      break;
    case XCB_DESTROY_NOTIFY:
      pending_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
      break;
    default:
      break;
  }
  std::free(event);
}

bool UnmapWait::wait(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  xcb_connection_t* c = conn_->get();
  while (!pending_.empty() && conn_->healthy()) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) take(event);
    if (pending_.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    // A signal (EINTR) just starts another round, with the remaining time computed again from the
    // fixed deadline.
    if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
  }
  return pending_.empty();
}

}  // namespace zuvor::platform::display
