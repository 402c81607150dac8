// The monitor and window layer: what the listing and the screenshots ask of
// the desktop. Two interfaces, so that a test can stand in for the monitors
// alone: `MonitorLayer` (the displays, their geometry, and grabs of their
// pixels) and `WindowLayer` (the top-level windows, their metadata, a grab of
// one window, and the device-context steps of the fallback window grab).
//
// Handles are 64-bit; their low 32 bits are the ids the rest of the program
// uses, and an id becomes a handle again by zero extension. On X11 a monitor
// handle is the RandR monitor's name atom and a window handle its XID, both
// 32-bit, so ids round-trip exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace zuvor::platform::display {

using MonitorHandle = std::uint64_t;
using WindowHandle = std::uint64_t;

// Rows top to bottom, width × 4 bytes each with no gap, pixels R, G, B, A.
// Images from this layer are opaque (alpha 255).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// left, top, right, bottom in root (virtual desktop) coordinates.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class MonitorLayer {
 public:
  virtual ~MonitorLayer() = default;

  // The displays in the server's order.
  virtual Result<std::vector<MonitorHandle>> monitors() = 0;
  virtual Result<float> scale_factor(MonitorHandle monitor) = 0;
  // Position and size of the display in physical pixels.
  virtual Result<std::int32_t> x(MonitorHandle monitor) = 0;
  virtual Result<std::int32_t> y(MonitorHandle monitor) = 0;
  virtual Result<std::uint32_t> width(MonitorHandle monitor) = 0;
  virtual Result<std::uint32_t> height(MonitorHandle monitor) = 0;
  // The monitor's product name, or "Unknown Monitor <id>".
  virtual Result<std::string> friendly_name(MonitorHandle monitor) = 0;
  // The system's name of the display ("DP-1", "screen").
  virtual Result<std::string> device_name(MonitorHandle monitor) = 0;
  virtual Result<bool> is_primary(MonitorHandle monitor) = 0;

  // The whole display, in physical pixels.
  virtual Result<RgbaImage> capture_monitor(MonitorHandle monitor) = 0;
  // The same into `out`, whose buffer a layer may reuse when it is large
  // enough (new memory costs its first touch on every grab).
  virtual Status capture_monitor_into(MonitorHandle monitor, RgbaImage& out) {
    auto image = capture_monitor(monitor);
    if (!image) return fail(image.error());
    out = std::move(*image);
    return {};
  }
  // (x, y) relative to the display's top-left corner; fails unless the
  // rectangle lies within the display.
  virtual Result<RgbaImage> capture_region(MonitorHandle monitor, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                           std::uint32_t h) = 0;
};

// The display that a whole-screen capture without a display id takes: the
// one the server marks primary, else the first listed (Xvfb, and a RandR
// layout nobody chose a primary for, mark none). Recordings and screenshots
// both ask this, so they always take the same display. Absent for an empty
// list; the layer's text when the list cannot be read.
Result<std::optional<MonitorHandle>> primary_or_first_monitor(MonitorLayer& layer);

// The device-context objects of the fallback window grab. Each is released
// when it is destroyed.
class WindowDc {
 public:
  virtual ~WindowDc() = default;
};
class MemoryDc {
 public:
  virtual ~MemoryDc() = default;
};
class Bitmap {
 public:
  virtual ~Bitmap() = default;
};
// A bitmap selected into a memory context; destroying it selects the
// previous object back.
class Selection {
 public:
  virtual ~Selection() = default;
};

// Render flags of `print_window`.
inline constexpr std::uint32_t kPrintOwnAreaOnly = 4;        // the window alone, its child windows left out
inline constexpr std::uint32_t kPrintRenderFullContent = 2;  // the window's own pixels, even when covered

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;

  // The top-level windows, front to back.
  virtual Result<std::vector<WindowHandle>> top_level_windows() = 0;
  virtual bool is_window(WindowHandle window) = 0;
  virtual bool is_visible(WindowHandle window) = 0;
  virtual bool is_iconic(WindowHandle window) = 0;
  // The owning process, 0 when unknown.
  virtual std::uint32_t window_pid(WindowHandle window) = 0;
  virtual std::optional<std::string> class_name(WindowHandle window) = 0;
  // The title, empty when it has none.
  virtual std::string title(WindowHandle window) = 0;
  virtual bool is_tool_window(WindowHandle window) = 0;
  // The visible frame (decorations included), when the window manager tells it.
  virtual std::optional<Rect> extended_frame_bounds(WindowHandle window) = 0;
  // The window's own rectangle.
  virtual std::optional<Rect> window_rect(WindowHandle window) = 0;
  // Kept off screen although open, as on another virtual desktop.
  virtual std::optional<bool> is_cloaked(WindowHandle window) = 0;
  // The path of a process's executable.
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
  // The name the desktop gives the window's program, when it gives one
  // (X11: the class part of WM_CLASS, "Firefox"). Windows whose owner is
  // not known, or runs elsewhere, often still have it.
  virtual std::optional<std::string> program_class(WindowHandle window) = 0;
  // The handle of the display nearest to the window (0 without displays).
  virtual MonitorHandle monitor_from_window(WindowHandle window) = 0;

  // The windows `capture_window` can grab.
  virtual Result<std::vector<WindowHandle>> capturable_windows() = 0;
  virtual Result<RgbaImage> capture_window(WindowHandle window) = 0;

  // The fallback grab, step by step. Null or false is a failure.
  virtual std::unique_ptr<WindowDc> get_window_dc(WindowHandle window) = 0;
  virtual std::unique_ptr<MemoryDc> create_compatible_dc(WindowDc& dc) = 0;
  virtual std::unique_ptr<Bitmap> create_compatible_bitmap(WindowDc& dc, std::int32_t width, std::int32_t height) = 0;
  virtual std::unique_ptr<Selection> select_object(MemoryDc& memory, Bitmap& bitmap) = 0;
  // Renders the window into the bitmap selected into `memory`.
  virtual bool print_window(WindowHandle window, MemoryDc& memory, std::uint32_t flags) = 0;
  // Copies what the screen shows at the window's place into the selected bitmap.
  virtual bool bit_blt(MemoryDc& memory, std::int32_t width, std::int32_t height, WindowDc& source) = 0;
  // Reads `lines` rows of the bitmap as B, G, R, A pixels, top-down, into
  // `out` (width × 4 × lines bytes); answers the rows copied, 0 on failure.
  virtual std::int32_t get_dibits(MemoryDc& memory, Bitmap& bitmap, std::int32_t lines, std::uint8_t* out) = 0;
};

}  // namespace zuvor::platform::display
