// A still of every display, taken when a region selection opens, before its
// overlays show: the overlays paint it as their background, so that the
// user drags over what the screen showed whether or not a compositing
// manager runs, and a region screenshot is cut from it, so that the image
// holds what was on screen and never the overlay drawn over it.
//
// One still is held for the program at a time, from the selection that took
// it until the selection closes or the next one replaces it; the slot is
// safe to use from any thread, and a still taken from it stays valid for as
// long as its taker keeps it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/listing.h"
#include "platform/display/display_layer.h"

namespace zuvor::capture {

// One display as it was: its place and size in physical pixels, its scale
// and its pixels (RGBA, opaque).
struct StillDisplay {
  display::MonitorHandle handle = 0;
  float scale = 1.0f;
  std::int32_t x = 0;
  std::int32_t y = 0;
  display::RgbaImage image;
};

struct ScreenStill {
  std::vector<StillDisplay> displays;
};

// Grabs every listed display. A display whose geometry or pixels cannot be
// read fails the still (a selection over part of the desktop would cut
// screenshots from the live screen elsewhere). The second form grabs the
// default display over a connection kept from one still to the next, with
// its shared-memory segment, and a still's pixel buffers serve a later one
// once its last holder lets it go; one still is taken at a time.
CaptureResult<std::shared_ptr<const ScreenStill>> take_screen_still(display::MonitorLayer& layer);
CaptureResult<std::shared_ptr<const ScreenStill>> take_screen_still();

// The displays of a still as a monitor layer: the geometry it recorded, and
// grabs that are cut from its pixels.
class StillMonitors final : public display::MonitorLayer {
 public:
  explicit StillMonitors(std::shared_ptr<const ScreenStill> still) : still_(std::move(still)) {}

  Result<std::vector<display::MonitorHandle>> monitors() override;
  Result<float> scale_factor(display::MonitorHandle monitor) override;
  Result<std::int32_t> x(display::MonitorHandle monitor) override;
  Result<std::int32_t> y(display::MonitorHandle monitor) override;
  Result<std::uint32_t> width(display::MonitorHandle monitor) override;
  Result<std::uint32_t> height(display::MonitorHandle monitor) override;
  Result<std::string> friendly_name(display::MonitorHandle monitor) override;
  Result<std::string> device_name(display::MonitorHandle monitor) override;
  Result<bool> is_primary(display::MonitorHandle monitor) override;
  Result<display::RgbaImage> capture_monitor(display::MonitorHandle monitor) override;
  Result<display::RgbaImage> capture_region(display::MonitorHandle monitor, std::uint32_t x, std::uint32_t y,
                                            std::uint32_t w, std::uint32_t h) override;

 private:
  Result<const StillDisplay*> find(display::MonitorHandle monitor) const;
  std::shared_ptr<const ScreenStill> still_;
};

// The region selection's still: held (replacing any earlier one), read and
// let go.
void hold_selection_still(std::shared_ptr<const ScreenStill> still);
std::shared_ptr<const ScreenStill> selection_still();
void drop_selection_still();

}  // namespace zuvor::capture
