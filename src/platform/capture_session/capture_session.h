// The capture session on X11: one capture thread with its own xcb
// connection grabs a monitor's rectangle of the root window (MIT-SHM) or one
// window's composite pixmap (the window manager's frame around it,
// decorations included, as the window listing measures it and a window
// screenshot takes it), at most about 30 times a second, and hands a
// frame to the session's handler only when the picture changed (the first
// grab always). The cursor is drawn into every frame (XFixes). Monitor
// grabs leave out the windows registered as excluded from capture, composed
// from what lies below them (platform/display/capture_exclusion.h).
//
// The handler is created by a factory that runs on the capture thread, and
// lives behind a lock that is never poisoned. A handler error ends frame
// delivery; so does the item closing by itself (the window destroyed, the
// monitor gone), after which the handler's on_closed() runs once on the
// capture thread. stop() sets the halt flag, wakes the thread and joins it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "support/owned_thread.h"
#include "support/result.h"

namespace zuvor::platform::capture {

enum class ItemKind { monitor, window };

// A monitor by its handle (the RandR monitor's name atom) or a window by
// its XID.
struct CaptureItem {
  ItemKind kind = ItemKind::monitor;
  std::uint64_t handle = 0;
};

// One grabbed picture, valid only during the handler's call: rows top to
// bottom, `stride` bytes apart, pixels B, G, R, X (the fourth byte is
// padding).
struct Frame {
  const std::uint8_t* data = nullptr;
  std::uint32_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // CLOCK_MONOTONIC at the start of the grab, in 100-ns units.
  std::int64_t time = 0;
};

class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // An error ends frame delivery; the thread keeps it as its result.
  virtual Status on_frame(const Frame& frame) = 0;
  // The item closed by itself; an error is kept as the thread's result.
  virtual Status on_closed() = 0;
};

// The handler behind its lock. The lock is a plain timed mutex: a failing
// holder leaves nothing half-done that a later holder could not handle, so
// it is never poisoned.
class LockedHandler {
 public:
  explicit LockedHandler(std::unique_ptr<FrameHandler> handler) : handler_(std::move(handler)) {}
  std::unique_lock<std::timed_mutex> lock() { return std::unique_lock(mutex_); }
  // The lock at once when free, else after at most `wait`; absent when it
  // stayed taken.
  std::optional<std::unique_lock<std::timed_mutex>> try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock guard(mutex_, std::defer_lock);
    if (!guard.try_lock_for(wait)) return std::nullopt;
    return guard;
  }
  // Only with the lock held.
  FrameHandler& get() { return *handler_; }

 private:
  std::timed_mutex mutex_;
  std::unique_ptr<FrameHandler> handler_;
};

struct SessionSettings {
  CaptureItem item;
  // Draw the pointer into the frames.
  bool capture_cursor = true;
  // 33 ms: about 30 grabs a second, the recording's nominal frame rate.
  std::chrono::milliseconds poll_interval_ms{33};
  // Null: $DISPLAY.
  const char* display_name = nullptr;
};

using HandlerFactory = std::function<Result<std::unique_ptr<FrameHandler>>()>;

class CaptureSession {
 public:
  // Returns once the capture thread has connected, found the item and run
  // the factory. Errors: "capture thread: <why>", the factory's text as
  // "capture handler: <text>".
  static Result<std::unique_ptr<CaptureSession>> start(const SessionSettings& settings, HandlerFactory factory);

  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;
  // Stops and joins when stop() was not called.
  ~CaptureSession();

  std::shared_ptr<LockedHandler> handler() const { return handler_; }
  // Set once delivery has ended (stop, handler error or closed item).
  bool halted() const { return halt_->load(); }

  // Halts, wakes and joins the capture thread. Returns the kept error of
  // the handler (on_frame or on_closed) or the thread's own failure as
  // "capture thread failed: <text>". Call once; later calls succeed.
  Status stop();

 private:
  struct Shared;
  CaptureSession() = default;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<bool>> halt_;
  std::shared_ptr<LockedHandler> handler_;
  OwnedThread<Status> thread_;
  bool stopped_ = false;
};

// 64-bit hash of a picture's rows, for change detection only.
std::uint64_t hash_rows(const std::uint8_t* data, std::uint32_t stride, std::uint32_t row_bytes, std::uint32_t rows);

// Alpha-blends a premultiplied ARGB cursor image (w × h, 32-bit words) into
// a BGRX picture with its top-left corner at (x, y), clipped to the picture.
void draw_cursor(std::uint8_t* data, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
                 const std::uint32_t* argb, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y);

}  // namespace zuvor::platform::capture
