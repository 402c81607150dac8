// The commands of the capture windows: the capture defaults, the selection
// overlays, the capture launcher, the window picker, the debugger, the
// developer tools and the shape of a page that paints part of its window.
// The window work runs on the main thread, which owns the windows; the
// caller's task waits for it.
#include <chrono>
#include <iostream>
#include <memory>

#include "capture/listing.h"
#include "capture/screen_still.h"
#include "capture_windows/host.h"
#include "capture_windows/launcher.h"
#include "capture_windows/overlays.h"
#include "capture_windows/zuvo_defaults.h"
#include "commands/call.h"
#include "commands/window_work.h"
#include "tray/catalogue.h"
#include "tray/host.h"

namespace zuvor::commands::handlers {
namespace {

namespace cw = capture_windows;

// The recording engine's displays, for the overlays that name one.
Result<std::vector<cw::EngineMonitor>> engine_monitors() {
  auto listed = capture::enumerate_monitors();
  if (!listed) return fail(capture::capture_error_display(listed.error()));
  std::vector<cw::EngineMonitor> out;
  for (const capture::MonitorInfo& m : *listed) out.push_back({m.id, m.x, m.y, m.width, m.height});
  return out;
}

// How long a selection waits for the overlays of the step before it to
// leave the screen: the X server takes a window off in a few milliseconds,
// and one that never goes must not hold the selection.
constexpr std::chrono::milliseconds kEarlierOverlaysGone_ms{500};

// A still of the screen as it is before the overlays show, held for the
// screenshot of the selection and painted beneath the overlays. Without one
// (the displays could not be read) the overlays still open, over the live
// screen, and the screenshot is taken from the screen.
// A still's displays as the backdrops of the overlays over them; each keeps
// the pixels alive with the still they belong to.
std::vector<cw::Backdrop> backdrops_of(const std::shared_ptr<const capture::ScreenStill>& still) {
  std::vector<cw::Backdrop> backdrops;
  for (const capture::StillDisplay& d : still->displays) {
    std::shared_ptr<const std::vector<std::uint8_t>> pixels(still, &d.image.rgba);
    backdrops.push_back(cw::Backdrop{{d.x, d.y, d.image.width, d.image.height}, std::move(pixels)});
  }
  return backdrops;
}

std::vector<cw::Backdrop> take_selection_still() {
  auto still = capture::take_screen_still();
  if (!still) {
    capture::drop_selection_still();
    std::cerr << "[capture] region selection without a still: " << capture::capture_error_display(still.error())
              << "\n";
    return {};
  }
  std::vector<cw::Backdrop> backdrops = backdrops_of(*still);
  capture::hold_selection_still(std::move(*still));
  return backdrops;
}

Result<cw::ZuvoDefaults> decode_defaults(const Json& value) {
  return cw::decode_zuvo_defaults(value, cw::DecodeRoad::page_value);
}

// A page marks the few parts of itself that it paints (a panel, a menu
// over it); a longer list is no page's shape.
constexpr std::size_t kMaxShapeRects = 64;

Result<double> shape_field(const Json& rect, const char* key, bool required) {
  auto found = rect.find(key);
  if (found == rect.end() || found->is_null()) {
    if (required) return fail("missing field `" + std::string(key) + "`");
    return 0.0;
  }
  auto number = as_f64(*found);
  if (!number) return fail(number.error());
  if (std::string_view(key) != "x" && std::string_view(key) != "y" && *number < 0) {
    return fail("invalid value: `" + write_json(*found) + "` for `" + key + "`, expected zero or more");
  }
  return *number;
}

// [{x, y, width, height, radius}]: logical pixels of the page; the radius
// may be left out (square corners).
Result<std::vector<cw::RoundedRect>> decode_shape_rects(const Json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe_json(value) + ", expected a sequence");
  if (value.size() > kMaxShapeRects) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected at most " +
                std::to_string(kMaxShapeRects) + " rectangles");
  }
  std::vector<cw::RoundedRect> rects;
  for (const Json& rect : value) {
    if (!rect.is_object()) return fail("invalid type: " + describe_json(rect) + ", expected struct RoundedRect");
    cw::RoundedRect r;
    double* fields[] = {&r.x, &r.y, &r.width, &r.height, &r.radius};
    const char* keys[] = {"x", "y", "width", "height", "radius"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      auto field = shape_field(rect, keys[i], i < 4);
      if (!field) return fail(field.error());
      *fields[i] = *field;
    }
    rects.push_back(r);
  }
  return rects;
}

}  // namespace

void get_zuvo_defaults(Call& call) {
  auto state = call.state<cw::CaptureDefaultsState>("state");
  if (!state) return call.error(state.error());
  call.json(cw::to_json((*state)->get()));
}

void set_zuvo_defaults(Call& call) {
  auto state = call.state<cw::CaptureDefaultsState>("state");
  if (!state) return call.error(state.error());
  auto defaults = call.args().required("defaults", decode_defaults);
  if (!defaults) return call.error(defaults.error());
  call.reply((*state)->set(*defaults));
}

void begin_region_selection(Call& call) {
  const Args args = call.args();
  auto display_id = args.optional("displayId", decode_u32);
  if (!display_id) return call.error(display_id.error());
  auto confirm = args.required("confirmBeforeSelect", decode_bool);
  if (!confirm) return call.error(confirm.error());
  auto host = call.state<cw::CaptureWindowsHost>("app");
  if (!host) return call.error(host.error());
  // The monitor pickers and an earlier selection's overlays leave the
  // screen first, so that the still holds none of them. The still is taken
  // here, on the command's worker: the main thread does not wait for it.
  (void)(*host)->with_windows([](cw::WindowShell& shell) -> Status {
    cw::take_windows_off_screen(shell, {cw::kMonitorOverlayPrefix, cw::kRegionOverlayPrefix}, kEarlierOverlaysGone_ms);
    return {};
  });
  const std::vector<cw::Backdrop> stills = take_selection_still();
  answer_window_work(call, [&](cw::WindowShell& shell) {
    return cw::begin_region_selection(shell, engine_monitors, *display_id, *confirm, stills);
  });
}

void begin_monitor_selection(Call& call) {
  auto purpose = call.args().required("purpose", decode_string);
  if (!purpose) return call.error(purpose.error());
  auto host = call.state<cw::CaptureWindowsHost>("app");
  if (!host) return call.error(host.error());
  // The pickers dim the desktop: without a compositor the X server shows no
  // window's alpha, so each paints a still of its display beneath its page.
  // Earlier pickers and overlays leave the screen first, so that the still
  // holds none of them; it is only looked at, never cut into an image.
  (void)(*host)->with_windows([](cw::WindowShell& shell) -> Status {
    cw::take_windows_off_screen(shell, {cw::kMonitorOverlayPrefix, cw::kRegionOverlayPrefix}, kEarlierOverlaysGone_ms);
    return {};
  });
  std::vector<cw::Backdrop> stills;
  if (auto still = capture::take_screen_still()) {
    stills = backdrops_of(*still);
  } else {
    std::cerr << "[capture] monitor pickers without a still: " << capture::capture_error_display(still.error()) << "\n";
  }
  answer_window_work(call, [&](cw::WindowShell& shell) {
    return cw::begin_monitor_selection(shell, engine_monitors, *purpose, stills);
  });
}

void close_region_selection(Call& call) {
  capture::drop_selection_still();
  answer_window_work(call, [](cw::WindowShell& shell) -> Status {
    cw::close_windows_with_prefix(shell, cw::kRegionOverlayPrefix);
    return {};
  });
}

void close_monitor_selection(Call& call) {
  answer_window_work(call, [](cw::WindowShell& shell) -> Status {
    cw::close_windows_with_prefix(shell, cw::kMonitorOverlayPrefix);
    return {};
  });
}

void show_capture_launcher(Call& call) { answer_window_work(call, cw::show_capture_launcher); }

void close_capture_launcher(Call& call) { answer_window_work(call, cw::close_capture_launcher); }

void trigger_capture_from_launcher(Call& call) {
  auto leaf_id = call.args().required("leafId", decode_string);
  if (!leaf_id) return call.error(leaf_id.error());
  auto host = call.state<cw::CaptureWindowsHost>("app");
  if (!host) return call.error(host.error());
  tray::Host* tray = call.app().state<tray::Host>();
  call.reply((*host)->with_windows([&](cw::WindowShell& shell) -> Status {
    if (auto closed = cw::close_capture_launcher(shell); !closed) return closed;
    // On the main thread the dispatch runs at once; it reports nothing back.
    if (tray != nullptr) tray::dispatch_capture_preset(*tray, *leaf_id);
    return {};
  }));
}

void show_window_picker(Call& call) {
  const Args args = call.args();
  auto request_id = args.required("requestId", decode_string);
  if (!request_id) return call.error(request_id.error());
  auto purpose = args.optional("purpose", decode_string);
  if (!purpose) return call.error(purpose.error());
  answer_window_work(call,
                     [&](cw::WindowShell& shell) { return cw::show_window_picker(shell, *request_id, *purpose); });
}

void close_window_picker(Call& call) {
  answer_window_work(call, [](cw::WindowShell& shell) -> Status {
    cw::close_window_picker(shell);
    return {};
  });
}

void show_debugger_window(Call& call) { answer_window_work(call, cw::show_debugger_window); }

void set_window_shape(Call& call) {
  auto rects = call.args().optional("rects", decode_shape_rects);
  if (!rects) return call.error(rects.error());
  const std::string label = call.window_label();
  answer_window_work(call,
                     [&](cw::WindowShell& shell) { return cw::set_window_shape(shell, label, std::move(*rects)); });
}

void open_webview_devtools(Call& call) {
  const std::string label = call.window_label();
  answer_window_work(call, [&](cw::WindowShell& shell) { return cw::open_webview_devtools(shell, label); });
}

}  // namespace zuvor::commands::handlers
