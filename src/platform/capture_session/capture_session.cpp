/*
 * Runs a capture thread that grabs a monitor or a window at a steady pace and hands each changed
 * picture to a handler. start() launches the thread and blocks until the thread has connected,
 * found the item and built the handler, or has failed. The loop then waits for the next due time,
 * an X event or the wake eventfd, applies the queued events to its cached window state, and only
 * then grabs, hashes and delivers. The session and its thread share the halt flag, the eventfd and
 * the locked handler; the X connection and the cached state stay with the thread. Ending the
 * session means setting the flag first, then waking the thread, then joining it.
 */
#include "platform/capture_session/capture_session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstring>
#include <future>
#include <iostream>
#include <string>
#include <utility>

#include "platform/display/x11_display.h"
#include "support/file_io.h"

namespace zuvor::platform::capture {

using display::Reply;

namespace {

// How often a monitor's geometry is read again: a resolution change shows
// within a second, and the RandR query costs a round trip.
constexpr auto kMonitorRecheckInterval_ms = std::chrono::milliseconds(1000);

std::int64_t monotonic_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds both become 100-ns units: 5 s and 250 ns give 50,000,000 + 2 =
  // 50,000,002.
  return std::int64_t{ts.tv_sec} * 10'000'000 + ts.tv_nsec / 100;
}

// Folds v into h so that order counts: mixing width then height differs from height then width.
// The added constant makes even a zero v change the state, and the odd multiplier loses no bits
// modulo 2^64.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

// The server's cursor picture with a signature of its position and serial, so that change
// detection need not hash the cursor's pixels.
struct CursorImage {
  Reply<xcb_xfixes_get_cursor_image_reply_t> reply;
  std::uint64_t signature = 0;
};

// Built and used on the capture thread alone. prepare() must succeed before run(), and leaves
// either monitor_ set or window_ non-zero; the other methods tell the two kinds of item apart by
// that.
class CaptureLoop {
 public:
  // wake_fd is borrowed: the thread's function holds the Shared that closes it, so it outlives the
  // loop.
  CaptureLoop(SessionSettings settings, int wake_fd, std::shared_ptr<std::atomic<bool>> halt)
      : settings_(std::move(settings)), wake_fd_(wake_fd), halt_(std::move(halt)) {}

  // Connects and finds the item; the failure text when that cannot be done.
  Status prepare() {
    auto opened = display::X11Display::open({}, settings_.display_name);
    if (!opened) return fail(opened.error());
    display_ = std::move(*opened);
    auto& conn = display_->connection();
    if (settings_.item.kind == ItemKind::monitor) {
      auto monitor = find_monitor();
      if (!monitor) return fail(monitor.error());
      monitor_ = *monitor;
    } else {
      // X window ids have 32 bits, so a larger handle would be cut to some other window's id:
      // 0x100000001 would become 1. Zero is refused because window_ == 0 stands for a monitor
      // capture.
      if (settings_.item.handle == 0 || settings_.item.handle > 0xFFFFFFFFull)
        return fail("window", "invalid window id " + std::to_string(settings_.item.handle));
      window_ = static_cast<xcb_window_t>(settings_.item.handle);
      // The window's own changes (closing, resizing, mapping, a new frame
      // around it, new frame extents) and its frame's (moves, resizes).
      const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
      // Events are selected before the map state and area are read, so a change in between still
      // arrives as an event. The checked request also reports a window that does not exist.
      if (auto selected = display::check_request(
              conn.get(), xcb_change_window_attributes_checked(conn.get(), window_, XCB_CW_EVENT_MASK, &mask),
              "watch window");
          !selected)
        return fail(selected.error());
      Reply<xcb_get_window_attributes_reply_t> attrs(
          xcb_get_window_attributes_reply(conn.get(), xcb_get_window_attributes(conn.get(), window_), nullptr));
      // Without a reply the window counts as unmapped, and nothing is grabbed until a map event
      // comes.
      mapped_ = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      frame_extents_ = conn.atom("_NET_FRAME_EXTENTS");
      if (auto found = find_area(); !found) return found;
    }
    if (settings_.capture_cursor && conn.has_extension(&xcb_xfixes_id)) {
      // XFixes wants the client to state its version before other requests. If this fails, cursor_
      // stays false and the capture goes on without a pointer.
      Reply<xcb_xfixes_query_version_reply_t> version(
          xcb_xfixes_query_version_reply(conn.get(), xcb_xfixes_query_version(conn.get(), 4, 0), nullptr));
      cursor_ = version != nullptr;
    }
    return {};
  }

  // Grabs until halted; the handler's kept error, if any.
  Status run(LockedHandler& handler) {
    auto& conn = display_->connection();
    const int xfd = xcb_get_file_descriptor(conn.get());
    // Due at once, so the first pass skips the wait and grabs straight away.
    auto next_grab = std::chrono::steady_clock::now();
    auto next_recheck = next_grab + kMonitorRecheckInterval_ms;
    while (!halt_->load()) {
      const auto now = std::chrono::steady_clock::now();
      if (now < next_grab) {
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // Rounded up, since cutting 0.4 ms to 0 would make poll return at once and the loop spin
        // until the grab is due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_grab - now).count();
        ::poll(fds, 2, static_cast<int>(wait));
        if (fds[1].revents & POLLIN) continue;  // halt is read at the top
      }
      bool closed = false;
      // xcb hands over each event as allocated memory; the Reply takes ownership of it.
      while (auto* event = xcb_poll_for_event(conn.get())) {
        Reply<xcb_generic_event_t> owned(event);
        // handle_event stands first so that it runs for every queued event; with the operands
        // swapped, a close would skip the later ones.
        closed = handle_event(*event) || closed;
      }
      // A broken connection yields no more events, so it has to be asked for; otherwise the loop
      // would keep trying to grab.
      if (!conn.healthy()) {
        halt_->store(true);
        return fail("capture thread failed", "the connection to the X server broke");
      }
      if (!closed && monitor_ && std::chrono::steady_clock::now() >= next_recheck) {
        next_recheck = std::chrono::steady_clock::now() + kMonitorRecheckInterval_ms;
        auto again = find_monitor();
        if (!again) {
          // find_monitor() also fails when the geometry query itself fails, so that ends the
          // capture in the same way as a missing handle.
          closed = true;
        } else if (again->width != monitor_->width || again->height != monitor_->height || again->x != monitor_->x ||
                   again->y != monitor_->y) {
          // The picture has a new size: this grab is dropped, later ones
          // come at the new size.
          monitor_ = *again;
          // With no stored hash the next successful grab is delivered whatever it shows.
          last_hash_.reset();
          next_grab = std::chrono::steady_clock::now() + settings_.poll_interval_ms;
          continue;
        }
      }
      if (closed) {
        // Set before the handler is called, so halted() is already true while on_closed() runs.
        halt_->store(true);
        auto guard = handler.lock();
        return handler.get().on_closed();
      }
      // An X event can end the wait early; its effect is recorded by now, and the loop goes back
      // to waiting.
      if (std::chrono::steady_clock::now() < next_grab) continue;
      // Advancing from the due time rather than from now keeps small delays from adding up. Due at
      // 100 with a 33 ms interval, a pass at 105 sets 133. A pass at 150 finds 133 already past
      // and takes the current time, so missed grabs are not made up in a burst.
      next_grab += settings_.poll_interval_ms;
      if (next_grab < std::chrono::steady_clock::now()) next_grab = std::chrono::steady_clock::now();
      // Only the handler's own error arrives here, because failed grabs are turned into success by
      // note_grab_failure().
      if (auto delivered = grab_and_deliver(handler); !delivered) {
        halt_->store(true);
        return delivered;
      }
    }
    return {};
  }

 private:
  Result<display::MonitorGeometryX11> find_monitor() {
    auto all = display_->monitor_geometries();
    if (!all) return fail(all.error());
    for (auto& m : *all)
      if (m.handle == settings_.item.handle) return m;
    return fail("monitor", "no monitor with handle " + std::to_string(settings_.item.handle));
  }

  // Reads where the window's picture lies (its frame, decorations included,
  // when a window manager framed it) and keeps the window holding it
  // redirected, so that it is read whole even where it is covered.
  Status find_area() {
    auto& conn = display_->connection();
    auto area = display_->window_pixel_area(window_);
    if (!area) return fail("window geometry", "window " + std::to_string(window_) + " does not exist");
    // The holding window changes when a window manager puts a frame around the window or removes
    // it. The new redirection is obtained before the old one is dropped; if that fails, area_ and
    // area_stale_ stay as they were and the next grab tries again.
    if (!redirected_ || area->window != area_.window) {
      auto redirected = display::RedirectedWindow::redirect(conn, area->window);
      if (!redirected) return fail(redirected.error());
      redirected_.reset();
      redirected_.emplace(std::move(*redirected));
      // X keeps one event mask per client and window, so selecting again on window_ itself would
      // replace the mask from prepare() and lose its property events.
      if (area->window != window_) {
        // Its moves and resizes come as the frame's events.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn.get(), area->window, XCB_CW_EVENT_MASK, &mask);
      }
    }
    area_ = *area;
    area_stale_ = false;
    return {};
  }

  // Whether the event closes the item.
  bool handle_event(const xcb_generic_event_t& event) {
    // The top bit marks events sent by another client, which are treated like the server's own.
    switch (event.response_type & 0x7F) {
      case XCB_DESTROY_NOTIFY:
        return reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == window_ && window_ != 0;
      case XCB_CONFIGURE_NOTIFY: {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        // Only marks the area; the next grab reads it once, however many events a drag or resize
        // produced.
        if (window_ != 0 && (configure.window == window_ || configure.window == area_.window)) area_stale_ = true;
        return false;
      }
      case XCB_REPARENT_NOTIFY:
        if (reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window == window_ && window_ != 0)
          area_stale_ = true;
        return false;
      case XCB_PROPERTY_NOTIFY: {
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (property.window == window_ && window_ != 0 && property.atom == frame_extents_) area_stale_ = true;
        return false;
      }
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t&>(event).window == window_) mapped_ = true;
        return false;
      case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == window_) mapped_ = false;
        return false;
      default:
        return false;
    }
  }

  std::optional<CursorImage> read_cursor() {
    if (!cursor_) return std::nullopt;
    auto* c = display_->connection().get();
    Reply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply) return std::nullopt;
    CursorImage image;
    // The casts to 16 bits keep a negative position from spreading its sign over the upper bits:
    // -1 is mixed in as 65535.
    image.signature = mix(mix(mix(0, static_cast<std::uint16_t>(reply->x)), static_cast<std::uint16_t>(reply->y)),
                          reply->cursor_serial);
    image.reply = std::move(reply);
    return image;
  }

  // Grabs, compares with the last delivered picture, draws the pointer and calls the handler. A
  // skipped or failed grab returns success, so run() carries on.
  Status grab_and_deliver(LockedHandler& handler) {
    const std::int64_t time = monotonic_ticks();
    display::BgrxView view;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    if (monitor_) {
      // Windows that asked to stay out of captures are left out before the
      // change check: a changing one (a live picture) then makes no frames
      // of a still screen.
      auto grabbed = display_->grab_screen(monitor_->x, monitor_->y, monitor_->width, monitor_->height);
      if (!grabbed) return note_grab_failure(grabbed.error());
      view = *grabbed;
      origin_x = monitor_->x;
      origin_y = monitor_->y;
    } else {
      if (area_stale_) {
        const auto before = area_;
        if (auto found = find_area(); !found) return note_grab_failure(found.error());
        // find_area() has already stored the new size, so the next grab reads with it.
        if (area_.width != before.width || area_.height != before.height) {
          // A new size: drop this frame, deliver later ones at that size.
          last_hash_.reset();
          return {};
        }
      }
      // An unmapped window has no picture to name; the session stays alive and resumes with the
      // map event.
      if (!mapped_) return {};
      auto pixmap = redirected_->name_pixmap();
      if (!pixmap) return note_grab_failure(pixmap.error());
      auto grabbed = display_->reader().read(pixmap->get(), area_.x, area_.y, area_.width, area_.height);
      if (!grabbed) return note_grab_failure(grabbed.error());
      view = *grabbed;
      if (cursor_) {
        // Where the area is now: a move between two grabs shows in no
        // event yet.
        auto* c = display_->connection().get();
        Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, area_.window, display_->connection().root(), 0, 0), nullptr));
        if (at) {
          // The translated point lies inside the border while the pixmap starts at the border's
          // outer edge, hence the subtraction. With dst_x 102, border 2 and area_.x 10 the picture
          // starts at 110 on the root.
          origin_x = at->dst_x - area_.border + area_.x;
          origin_y = at->dst_y - area_.border + area_.y;
        } else {
          origin_x = area_.root_x;
          origin_y = area_.root_y;
        }
      }
    }
    // A run of failures is logged once; after a success the next run is logged again.
    grab_failure_logged_ = false;
    auto cursor = read_cursor();
    // Only width × 4 bytes of each row count, so padding up to the stride cannot pass for a
    // change. The hash is taken before the cursor is drawn; the signature stands in for it, so a
    // pointer move alone makes a new frame.
    std::uint64_t hash = hash_rows(view.data, view.stride, view.width * 4, view.height);
    hash = mix(mix(hash, view.width), view.height);
    if (cursor) hash = mix(hash, cursor->signature);
    if (last_hash_ && *last_hash_ == hash) return {};
    last_hash_ = hash;
    if (cursor) {
      // The reply gives the hotspot in root coordinates. Taking off the hotspot offset and the
      // picture's origin gives the image's corner: 500 - 4 - 480 = 16.
      const auto& r = *cursor->reply;
      // The grab's own buffer: it is read again from the server next time.
      draw_cursor(const_cast<std::uint8_t*>(view.data), view.stride, view.width, view.height,
                  xcb_xfixes_get_cursor_image_cursor_image(&r), r.width, r.height, r.x - r.xhot - origin_x,
                  r.y - r.yhot - origin_y);
    }
    // The frame borrows the grab's buffer. The lock is taken only now, so other holders of the
    // handler never wait for a grab.
    Frame frame{view.data, view.stride, view.width, view.height, time};
    auto guard = handler.lock();
    return handler.get().on_frame(frame);
  }

  // A grab that fails (a window unmapped between the event and the grab, a
  // monitor changing) loses that frame only.
  Status note_grab_failure(const std::string& text) {
    if (!grab_failure_logged_) std::cerr << "[capture] grab failed: " << text << "\n";
    grab_failure_logged_ = true;
    return {};
  }

  SessionSettings settings_;
  int wake_fd_;
  std::shared_ptr<std::atomic<bool>> halt_;
  std::unique_ptr<display::X11Display> display_;
  std::optional<display::MonitorGeometryX11> monitor_;
  xcb_window_t window_ = 0;
  // The window's picture, read again after events that can move or resize
  // it.
  display::WindowPixelArea area_;
  bool area_stale_ = false;
  xcb_atom_t frame_extents_ = XCB_ATOM_NONE;
  bool mapped_ = false;
  // Declared after display_, so it is destroyed before the connection it was made on.
  std::optional<display::RedirectedWindow> redirected_;
  bool cursor_ = false;
  std::optional<std::uint64_t> last_hash_;
  bool grab_failure_logged_ = false;
};

}  // namespace

// Held by both the session and the thread's function, so the eventfd closes only when neither can
// use it any more.
struct CaptureSession::Shared {
  int wake_fd = -1;
  ~Shared() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

Result<std::unique_ptr<CaptureSession>> CaptureSession::start(const SessionSettings& settings, HandlerFactory factory) {
  auto shared = std::make_shared<Shared>();
  shared->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->wake_fd < 0) return fail("capture thread", "eventfd: " + errno_text(errno));
  auto halt = std::make_shared<std::atomic<bool>>(false);
  std::promise<Result<std::shared_ptr<LockedHandler>>> ready;
  auto ready_future = ready.get_future();

  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<CaptureSession> session(new CaptureSession());
  session->shared_ = shared;
  session->halt_ = halt;
  // Settings are copied because the thread outlives this call; display_name is copied as a pointer
  // only. The function is mutable because it fulfils the promise it owns.
  session->thread_ = OwnedThread<Status>(
      [settings, factory = std::move(factory), shared, halt, ready = std::move(ready)]() mutable -> Status {
        CaptureLoop loop(settings, shared->wake_fd, halt);
        // The item is checked first, so no handler is made for something that cannot be captured.
        if (auto prepared = loop.prepare(); !prepared) {
          ready.set_value(fail("capture thread", prepared.error()));
          return {};
        }
        std::shared_ptr<LockedHandler> handler;
        // An exception from the factory is turned into an answer, since start() is blocked on the
        // future.
        try {
          auto made = factory();
          if (!made) {
            ready.set_value(fail("capture handler", made.error()));
            return {};
          }
          handler = std::make_shared<LockedHandler>(std::move(*made));
        } catch (...) {
          ready.set_value(fail("capture handler", current_exception_text()));
          return {};
        }
        // Releases start(). The thread keeps its own reference to the handler, and frames may
        // arrive before start() has returned.
        ready.set_value(handler);
        return loop.run(*handler);
      });
  auto started = ready_future.get();
  if (!started) {
    // The thread's function is already returning here. Marking the session stopped turns the
    // destructor's stop() into a no-op.
    session->thread_.join();
    session->stopped_ = true;
    return fail(started.error());
  }
  session->handler_ = std::move(*started);
  return session;
}

CaptureSession::~CaptureSession() { (void)stop(); }

// Must not be called from the handler, whose thread would then wait for itself, nor with the
// handler's lock held, as the thread may need that lock before it can finish.
Status CaptureSession::stop() {
  if (stopped_) return {};
  stopped_ = true;
  // The flag goes first: the woken loop looks at nothing else, and the eventfd is never read back,
  // so it stays readable.
  halt_->store(true);
  const std::uint64_t one = 1;
  (void)!::write(shared_->wake_fd, &one, sizeof one);
  auto outcome = thread_.join();
  // The outer result is the failure of the thread itself; the inner one is the Status that run()
  // returned.
  if (!outcome) return fail("capture thread failed", outcome.error().message);
  if (!*outcome) return fail("capture thread failed", outcome->error());
  return {};
}

// Two lanes take alternate 8-byte words of a row and start afresh for each row; mixing them into h
// row by row makes the order of rows count.
std::uint64_t hash_rows(const std::uint8_t* data, std::uint32_t stride, std::uint32_t row_bytes, std::uint32_t rows) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = data + std::size_t{r} * stride;
    std::uint32_t i = 0;
    std::uint64_t a = 0, b = 0;
    // memcpy reads the words without needing aligned rows. A row of 10 pixels, 40 bytes, gives two
    // blocks of 16 and leaves 8 bytes to the loop below.
    for (; i + 16 <= row_bytes; i += 16) {
      std::uint64_t w0, w1;
      std::memcpy(&w0, row + i, 8);
      std::memcpy(&w1, row + i + 8, 8);
      a = (a ^ w0) * 0x9E3779B97F4A7C15ull;
      b = (b ^ w1) * 0xC2B2AE3D27D4EB4Full;
    }
    for (; i < row_bytes; ++i) a = (a ^ row[i]) * 0x100000001B3ull;
    h = mix(mix(h, a), b);
  }
  return h;
}

void draw_cursor(std::uint8_t* data, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
                 const std::uint32_t* argb, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  for (std::uint32_t cy = 0; cy < h; ++cy) {
    // Signed 64-bit arithmetic keeps rows above the picture negative, where adding the unsigned cy
    // in 32 bits would wrap: y = -3 skips cursor rows 0 to 2 and puts row 3 on picture row 0.
    const std::int64_t py = std::int64_t{y} + cy;
    if (py < 0 || py >= height) continue;
    for (std::uint32_t cx = 0; cx < w; ++cx) {
      const std::int64_t px = std::int64_t{x} + cx;
      if (px < 0 || px >= width) continue;
      const std::uint32_t src = argb[std::size_t{cy} * w + cx];
      const std::uint32_t alpha = src >> 24;
      if (alpha == 0) continue;
      std::uint8_t* dst = data + static_cast<std::size_t>(py) * stride + static_cast<std::size_t>(px) * 4;
      // Premultiplied: dst = src + dst × (1 − alpha).
      const std::uint32_t keep = 255 - alpha;
      // With alpha 128, source 100 and picture 200, keep is 127 and the result 100 + 99 = 199. The
      // cap matters for a source colour above its alpha, where the sum could pass 255 and wrap.
      // The fourth byte is left alone.
      dst[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (src & 0xFF) + dst[0] * keep / 255));
      dst[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((src >> 8) & 0xFF) + dst[1] * keep / 255));
      dst[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((src >> 16) & 0xFF) + dst[2] * keep / 255));
    }
  }
}

}  // namespace zuvor::platform::capture
