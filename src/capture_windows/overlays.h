// The region and monitor selection overlays: one borderless, transparent,
// always-on-top window per monitor, laid exactly over it, showing the
// region selector or the monitor picker page. The pages report the user's
// choice to the main page themselves and close their own windows; these
// operations return once the overlays are on screen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_windows/window_layer.h"
#include "support/result.h"

namespace zuvor::capture_windows {

// A display as the recording engine lists it: its identity for the rest of
// the system and its logical rectangle (rounded).
struct EngineMonitor {
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The engine's listing; its error text is passed on unchanged.
using EngineMonitorLister = std::function<Result<std::vector<EngineMonitor>>()>;

inline constexpr std::string_view kRegionOverlayPrefix = "region-overlay";
inline constexpr std::string_view kMonitorOverlayPrefix = "monitor-overlay";

// The region overlay kept ready: built hidden with its page loaded before
// the first selection, it serves the first (or only) display of every
// selection and is hidden, never closed, when the selection ends.
inline constexpr std::string_view kStandbyRegionOverlayLabel = "region-overlay-0";
inline constexpr std::string_view kStandbyRegionOverlayUrl = "index.html?overlay=region&standby=1";
// To its page: a selection begins, with the query a fresh overlay's page
// would have and the selection's number ({"search": "?overlay=region&…",
// "selection": n}); a page hears one selection once.
inline constexpr std::string_view kRegionOverlayArmEvent = "zuvor:region-overlay:arm";
// From its page: its listeners are in place. A selection that began while
// the page was still loading is handed to it again.
inline constexpr std::string_view kRegionOverlayReadyEvent = "zuvor:region-overlay:ready";
// To its page: the selection is over and the window hidden; the page
// drops what it showed.
inline constexpr std::string_view kRegionOverlayStandbyEvent = "zuvor:region-overlay:standby";

// Builds the kept region overlay when there is none: hidden, left out of
// captures, ready for a backdrop. "build overlay region-overlay-0: ".
Status prepare_region_overlay(WindowShell& shell);
// Main thread, when the kept overlay's page says it is ready: while the
// overlay is on screen, its selection is sent again.
void rearm_region_overlay(WindowShell& shell);

// A scale factor in its shortest decimal form: "1", "1.25", "2".
std::string scale_text(double scale);

// "index.html?overlay=region&monitorX=…&monitorY=…&monitorW=…&monitorH=…&scale=…&confirm=0|1"
std::string region_overlay_url(const ShellMonitor& monitor, bool confirm);
// "index.html?overlay=monitor&id=…&index=…&count=…&purpose=rec|region|shot"
std::string monitor_overlay_url(std::uint32_t id, std::size_t index, std::size_t count, std::string_view purpose);
// "rec" and "region" as they are; anything else is "shot".
std::string_view monitor_overlay_purpose(std::string_view purpose);

// The shell's monitors, in order, with a usable scale whose rounded logical
// corner is the engine monitor's.
std::vector<ShellMonitor> keep_monitors_at_position(const std::vector<ShellMonitor>& monitors,
                                                    const EngineMonitor& engine);

// Closes earlier region overlays and opens one per monitor (or per monitor
// of the display asked for), the first focused; each is left out of screen
// captures. The first is the kept overlay when there is one: placed, given
// its backdrop, shown and told the selection's query. An overlay paints the still of `stills` that covers its monitor
// beneath its page, so that the user selects over what the screen showed.
Status begin_region_selection(WindowShell& shell, const EngineMonitorLister& list_engine_monitors,
                              std::optional<std::uint32_t> display_id, bool confirm_before_select,
                              const std::vector<Backdrop>& stills = {});

// The still of `stills` whose area is the monitor's, else none.
const Backdrop* still_for_monitor(const std::vector<Backdrop>& stills, const ShellMonitor& monitor);

// Closes earlier monitor overlays and opens one per display of the engine's
// list, each over the still of its display when `stills` has one (the
// overlay's dim then shows the desktop, with or without a compositor).
Status begin_monitor_selection(WindowShell& shell, const EngineMonitorLister& list_engine_monitors,
                               std::string_view purpose, const std::vector<Backdrop>& stills = {});

}  // namespace zuvor::capture_windows
