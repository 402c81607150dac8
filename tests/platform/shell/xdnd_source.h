// A drag source that speaks the XDND protocol to another client's window
// over its own X connection, as a file manager would when the user drags
// files onto that window: enter, positions, then a drop or a leave, and
// the dragged URIs handed over through the XdndSelection selection. No
// pointer is moved; the target sees the same messages a real drag sends.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zuvor::testing {

class XdndSource {
 public:
  // A dropped or refused drag is answered in milliseconds; the margin
  // covers a loaded machine.
  static constexpr auto kAnswerWait = std::chrono::seconds(20);

  explicit XdndSource(std::string uri_list) : uri_list_(std::move(uri_list)) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("xcb_connect failed");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (auto& [atom, name] : {std::pair{&aware_, "XdndAware"},
                               {&enter_, "XdndEnter"},
                               {&position_, "XdndPosition"},
                               {&status_, "XdndStatus"},
                               {&leave_, "XdndLeave"},
                               {&drop_, "XdndDrop"},
                               {&finished_, "XdndFinished"},
                               {&selection_, "XdndSelection"},
                               {&copy_, "XdndActionCopy"},
                               {&uri_type_, "text/uri-list"}}) {
      *atom = intern(name);
    }
    xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
  }
  ~XdndSource() {
    xcb_destroy_window(connection_, window_);
    xcb_disconnect(connection_);
  }
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  // Enters the target window and moves to a point (root coordinates);
  // true once the target accepted the drag there.
  bool enter_and_move(xcb_window_t target, int x, int y) {
    target_ = target;
    send(enter_, {window_, 5u << 24, uri_type_, 0, 0});
    return move(x, y);
  }
  bool move(int x, int y) {
    send(position_, {window_, 0, (static_cast<std::uint32_t>(x) << 16) | static_cast<std::uint32_t>(y & 0xffff),
                     XCB_CURRENT_TIME, copy_});
    auto status = wait_for(status_);
    return status && (status->data.data32[1] & 1u) != 0;
  }
  // Drops; true once the target reported the drop finished and accepted.
  bool drop() {
    send(drop_, {window_, 0, XCB_CURRENT_TIME, 0, 0});
    auto done = wait_for(finished_);
    return done && (done->data.data32[1] & 1u) != 0;
  }
  // Enters, moves and drops in one go, as a hasty source may, without
  // waiting for the target's status: the drop comes before the target had
  // the dragged data. True once the target reported the drop finished and
  // accepted.
  bool drop_at_once(xcb_window_t target, int x, int y) {
    target_ = target;
    send(enter_, {window_, 5u << 24, uri_type_, 0, 0});
    send(position_, {window_, 0, (static_cast<std::uint32_t>(x) << 16) | static_cast<std::uint32_t>(y & 0xffff),
                     XCB_CURRENT_TIME, copy_});
    send(drop_, {window_, 0, XCB_CURRENT_TIME, 0, 0});
    auto done = wait_for(finished_);
    return done && (done->data.data32[1] & 1u) != 0;
  }
  // Answers the target's requests for the dragged data until `done` holds
  // (it is asked between turns of at most kTurn); false after the wait.
  bool serve_until(const std::function<bool()>& done) {
    static constexpr int kTurn_ms = 50;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline || xcb_connection_has_error(connection_)) return false;
      pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&readable, 1, kTurn_ms);
      while (auto* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
          answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        }
        std::free(event);
      }
    }
    return true;
  }
  void leave() {
    send(leave_, {window_, 0, 0, 0, 0});
    xcb_flush(connection_);
  }

 private:
  xcb_atom_t intern(const char* name) {
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  void send(xcb_atom_t type, std::initializer_list<std::uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target_;
    event.type = type;
    std::size_t i = 0;
    for (std::uint32_t d : data) event.data.data32[i++] = d;
    xcb_send_event(connection_, 0, target_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  // Answers the target's requests for the dragged data meanwhile.
  std::optional<xcb_client_message_event_t> wait_for(xcb_atom_t type) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (std::chrono::steady_clock::now() < deadline) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(connection_), &std::free);
      if (!event) {
        if (xcb_connection_has_error(connection_)) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        continue;
      }
      const auto kind = event->response_type & 0x7f;
      if (kind == XCB_SELECTION_REQUEST) {
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event.get()));
      } else if (kind == XCB_CLIENT_MESSAGE) {
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
        if (message->type == type) return *message;
      }
    }
    return std::nullopt;
  }

  void answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    notify.property = XCB_ATOM_NONE;
    if (request.target == uri_type_) {
      const xcb_atom_t property =
          request.property != static_cast<xcb_atom_t>(XCB_ATOM_NONE) ? request.property : request.target;
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, uri_type_, 8,
                          static_cast<std::uint32_t>(uri_list_.size()), uri_list_.data());
      notify.property = property;
    }
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
  }

  std::string uri_list_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_window_t target_ = 0;
  xcb_atom_t aware_{}, enter_{}, position_{}, status_{}, leave_{}, drop_{}, finished_{}, selection_{}, copy_{},
      uri_type_{};
};

}  // namespace zuvor::testing
