#include "capture/screen_still.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "capture/default_display.h"

namespace zuvor::capture {

namespace {

constexpr std::size_t kStillPixel_bytes = 4;  // RGBA

// The slot of the selection's still. Only a pointer is copied under the
// lock; a still let go while someone cuts from it lives on with its taker.
struct StillSlot {
  std::mutex lock;
  std::shared_ptr<const ScreenStill> still;
};

StillSlot& still_slot() {
  static StillSlot slot;
  return slot;
}

std::string no_still_monitor(display::MonitorHandle monitor) {
  return "no display " + std::to_string(low32(monitor)) + " in the still";
}

// Grabs every display of `layer` into `still`, whose buffers are reused
// where they are large enough.
CaptureResult<void> fill_still(display::MonitorLayer& layer, ScreenStill& still) {
  auto handles = layer.monitors();
  if (!handles) return report_capture_failure("capture_still_monitors", step_error("list monitors", handles.error()));
  still.displays.resize(handles->size());
  for (std::size_t i = 0; i < handles->size(); ++i) {
    const display::MonitorHandle h = (*handles)[i];
    StillDisplay& d = still.displays[i];
    d.handle = h;
    d.scale = layer.scale_factor(h).value_or(1.0f);
    auto x = layer.x(h);
    auto y = layer.y(h);
    if (!x || !y) {
      return report_capture_failure("capture_still_monitors",
                                    step_error("read display position", !x ? x.error() : y.error()));
    }
    d.x = *x;
    d.y = *y;
    if (auto grabbed = layer.capture_monitor_into(h, d.image); !grabbed) {
      return report_capture_failure("capture_still_grab", step_error("capture display", grabbed.error()));
    }
  }
  return {};
}

// How many finished stills keep their buffers for the next ones: a
// selection's still is let go when it closes, before the next begins; one
// that replaces a still still held gets new memory, and the one it
// replaces then becomes the spare.
constexpr std::size_t kSpareStills = 1;

// What the program's stills are taken with, kept between selections: the
// connection to the display with its shared-memory segment, and the pixel
// buffers of stills nobody holds any more. In this virtual machine most of
// a fresh still's time was the first touch of new memory.
struct StillGrabber {
  std::mutex lock;  // taken before `spares_lock`
  std::unique_ptr<platform::display::X11Display> display;
  std::mutex spares_lock;
  std::vector<std::unique_ptr<ScreenStill>> spares;
};

StillGrabber& still_grabber() {
  static StillGrabber* grabber = new StillGrabber;  // outlives stills freed at exit
  return *grabber;
}

// A still's last holder gives its buffers back, from whichever thread.
void give_back(ScreenStill* still) {
  std::unique_ptr<ScreenStill> owned(still);
  StillGrabber& g = still_grabber();
  std::lock_guard guard(g.spares_lock);
  if (g.spares.size() < kSpareStills) g.spares.push_back(std::move(owned));
}

std::unique_ptr<ScreenStill> spare_still() {
  StillGrabber& g = still_grabber();
  std::lock_guard guard(g.spares_lock);
  if (g.spares.empty()) return std::make_unique<ScreenStill>();
  std::unique_ptr<ScreenStill> still = std::move(g.spares.back());
  g.spares.pop_back();
  return still;
}

}  // namespace

CaptureResult<std::shared_ptr<const ScreenStill>> take_screen_still(display::MonitorLayer& layer) {
  auto still = std::make_shared<ScreenStill>();
  if (auto filled = fill_still(layer, *still); !filled) return std::unexpected(filled.error());
  return std::shared_ptr<const ScreenStill>(std::move(still));
}

CaptureResult<std::shared_ptr<const ScreenStill>> take_screen_still() {
  StillGrabber& g = still_grabber();
  std::lock_guard guard(g.lock);
  if (g.display && !g.display->connection().healthy()) g.display.reset();
  if (!g.display) {
    auto opened = platform::display::X11Display::open();
    if (!opened) return report_capture_failure("capture_still_monitors", step_error("list monitors", opened.error()));
    g.display = std::move(*opened);
  }
  std::unique_ptr<ScreenStill> still = spare_still();
  auto filled = fill_still(*g.display, *still);
  g.display->release_exclusion();
  if (!filled) {
    give_back(still.release());
    return std::unexpected(filled.error());
  }
  return std::shared_ptr<const ScreenStill>(still.release(), give_back);
}

Result<const StillDisplay*> StillMonitors::find(display::MonitorHandle monitor) const {
  for (const StillDisplay& d : still_->displays) {
    if (d.handle == monitor) return &d;
  }
  return fail("still", no_still_monitor(monitor));
}

Result<std::vector<display::MonitorHandle>> StillMonitors::monitors() {
  std::vector<display::MonitorHandle> out;
  for (const StillDisplay& d : still_->displays) out.push_back(d.handle);
  return out;
}

Result<float> StillMonitors::scale_factor(display::MonitorHandle monitor) {
  auto d = find(monitor);
  if (!d) return fail(d.error());
  return (*d)->scale;
}

Result<std::int32_t> StillMonitors::x(display::MonitorHandle monitor) {
  auto d = find(monitor);
  if (!d) return fail(d.error());
  return (*d)->x;
}

Result<std::int32_t> StillMonitors::y(display::MonitorHandle monitor) {
  auto d = find(monitor);
  if (!d) return fail(d.error());
  return (*d)->y;
}

Result<std::uint32_t> StillMonitors::width(display::MonitorHandle monitor) {
  auto d = find(monitor);
  if (!d) return fail(d.error());
  return (*d)->image.width;
}

Result<std::uint32_t> StillMonitors::height(display::MonitorHandle monitor) {
  auto d = find(monitor);
  if (!d) return fail(d.error());
  return (*d)->image.height;
}

Result<std::string> StillMonitors::friendly_name(display::MonitorHandle monitor) {
  return fail("still", "a still keeps no display names (" + no_still_monitor(monitor) + ")");
}

Result<std::string> StillMonitors::device_name(display::MonitorHandle monitor) { return friendly_name(monitor); }

Result<bool> StillMonitors::is_primary(display::MonitorHandle monitor) {
  auto d = find(monitor);
  if (!d) return fail(d.error());
  return &**d == &still_->displays.front();
}

Result<display::RgbaImage> StillMonitors::capture_monitor(display::MonitorHandle monitor) {
  auto d = find(monitor);
  if (!d) return fail(d.error());
  return (*d)->image;
}

Result<display::RgbaImage> StillMonitors::capture_region(display::MonitorHandle monitor, std::uint32_t x,
                                                         std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  auto found = find(monitor);
  if (!found) return fail(found.error());
  const display::RgbaImage& image = (*found)->image;
  if (w == 0 || h == 0 || std::uint64_t{x} + w > image.width || std::uint64_t{y} + h > image.height) {
    return fail("capture region", "rectangle " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                                      "+" + std::to_string(y) + " is not within the " + std::to_string(image.width) +
                                      "x" + std::to_string(image.height) + " still");
  }
  display::RgbaImage out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * kStillPixel_bytes)};
  const std::size_t row_bytes = std::size_t{w} * kStillPixel_bytes;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* src = image.rgba.data() + ((std::size_t{y} + row) * image.width + x) * kStillPixel_bytes;
    std::memcpy(out.rgba.data() + row * row_bytes, src, row_bytes);
  }
  return out;
}

void hold_selection_still(std::shared_ptr<const ScreenStill> still) {
  StillSlot& slot = still_slot();
  std::shared_ptr<const ScreenStill> old;
  {
    std::lock_guard guard(slot.lock);
    old = std::exchange(slot.still, std::move(still));
  }
  // The old still's pixels are freed here, outside the lock.
}

std::shared_ptr<const ScreenStill> selection_still() {
  StillSlot& slot = still_slot();
  std::lock_guard guard(slot.lock);
  return slot.still;
}

void drop_selection_still() { hold_selection_still(nullptr); }

}  // namespace zuvor::capture
