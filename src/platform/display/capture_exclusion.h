// Windows that asked to be left out of screen captures.
//
// X11 has no per-window "exclude from capture" attribute, so the program
// keeps its own list: a window of this process (the camera bubble, the
// recorder controls) registers itself, and grabs of the root window (the
// recordings of a display or a region, full-screen and region screenshots)
// paint it out. A root grab cannot see behind a window, so what such a
// window covers becomes black: its own rectangle less the parts of viewable
// top-level windows stacked above it, which stay as they are. Window grabs
// (composite pixmaps of one window) never contain another window and need
// nothing.
//
// The list is process-wide and safe to use from any thread. A window that
// is gone, unmapped or not found in the tree is skipped; it stays listed
// until it is cleared.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/connection.h"
#include "platform/display/display_layer.h"
#include "platform/display/drawable_reader.h"

namespace zuvor::platform::display {

// Records (excluded true) or forgets (false) the window's request.
void set_excluded_from_capture(WindowHandle window, bool excluded);
bool is_excluded_from_capture(WindowHandle window);
// Every window that asked, in the order of their handles.
std::vector<WindowHandle> windows_excluded_from_capture();

// A window that asked to stay out of captures, as it shows now: its
// rectangle and those of the windows above it, in root coordinates.
struct ExcludedArea {
  Rect rect;
  std::vector<Rect> above;
};

// The listed windows that are on screen, read from the server (a few round
// trips, none when the list is empty).
std::vector<ExcludedArea> excluded_areas(XConnection& conn);

// Paints `area.rect` black in a BGRX picture whose top-left pixel is at
// (origin_x, origin_y) of the root, except where a rectangle of
// `area.above` covers it; clipped to the picture.
void paint_out(std::uint8_t* data, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
               std::int32_t origin_x, std::int32_t origin_y, const ExcludedArea& area);

// Both steps on a root grab whose top-left pixel is at (origin_x, origin_y).
void paint_out_excluded_windows(XConnection& conn, BgrxView view, std::int32_t origin_x, std::int32_t origin_y);

}  // namespace zuvor::platform::display
