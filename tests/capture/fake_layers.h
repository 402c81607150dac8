// Test doubles of the display layer: monitors and windows described by the
// test, grabs that record what was asked and answer images of that size.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/display_layer.h"

namespace zuvor::capture::testing {

namespace display = platform::display;

// The defaults describe an unmarked 1920x1080 display at the origin with scale 1. An absent field
// makes the query for it fail, while an empty name or device is a successful answer with empty
// text; the listing treats the two differently, so a test has to choose deliberately between ""
// and nullopt.
struct FakeMonitor {
  display::MonitorHandle handle = 1;
  std::optional<float> scale = 1.0f;  // absent: the query fails
  std::optional<std::int32_t> x = 0;
  std::optional<std::int32_t> y = 0;
  std::optional<std::uint32_t> width = 1920;
  std::optional<std::uint32_t> height = 1080;
  std::optional<std::string> name = "";
  std::optional<std::string> device = "screen";
  std::optional<bool> primary = false;
};

// Turns a present value into success and an absent one into an error that prints as "query:
// unavailable", the text the tests expect behind the prefix of the failing step.
template <class T>
Result<T> or_fail(const std::optional<T>& v) {
  if (v) return *v;
  return fail("query", "unavailable");
}

// Builds a w x h image of four bytes per pixel. The width is widened to size_t first, so the
// product is not computed in 32 bits. A zero side gives an empty buffer.
inline display::RgbaImage solid_image(std::uint32_t w, std::uint32_t h) {
  display::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    // Red is the pixel's index modulo 251: pixel 250 has 250 and pixel 251 starts again at 0. The
    // image is therefore not one flat colour, though green, blue and alpha are constant.
    image.rgba[i] = static_cast<std::uint8_t>(i / 4 % 251);
    image.rgba[i + 1] = 100;
    image.rgba[i + 2] = 50;
    image.rgba[i + 3] = 255;
  }
  return image;
}

class FakeMonitors : public display::MonitorLayer {
 public:
  std::vector<FakeMonitor> list;
  // When set, monitors() fails with this text whatever the list holds; the queries on a single
  // handle still answer.
  std::optional<std::string> list_error;
  // One request for pixels, in the numbers the caller passed. For a whole-display grab x and y are
  // 0 and the size is the display's own.
  struct Grab {
    display::MonitorHandle monitor;
    std::uint32_t x, y, w, h;
    bool whole;
  };
  // Kept in call order, so a test can match entry i to its i-th grab and can prove that nothing
  // was grabbed.
  std::vector<Grab> grabs;

  // Returns the first entry with this handle, or null. The pointer goes into the list, so it holds
  // only until the list is changed.
  const FakeMonitor* find(display::MonitorHandle h) const {
    for (const auto& m : list) {
      if (m.handle == h) return &m;
    }
    return nullptr;
  }

  Result<std::vector<display::MonitorHandle>> monitors() override {
    if (list_error) return fail(*list_error);
    std::vector<display::MonitorHandle> out;
    for (const auto& m : list) out.push_back(m.handle);
    return out;
  }
  // The single-value queries use the result of find directly, so the handle has to be one that is
  // in the list.
  Result<float> scale_factor(display::MonitorHandle h) override { return or_fail(find(h)->scale); }
  Result<std::int32_t> x(display::MonitorHandle h) override { return or_fail(find(h)->x); }
  Result<std::int32_t> y(display::MonitorHandle h) override { return or_fail(find(h)->y); }
  Result<std::uint32_t> width(display::MonitorHandle h) override { return or_fail(find(h)->width); }
  Result<std::uint32_t> height(display::MonitorHandle h) override { return or_fail(find(h)->height); }
  Result<std::string> friendly_name(display::MonitorHandle h) override { return or_fail(find(h)->name); }
  Result<std::string> device_name(display::MonitorHandle h) override { return or_fail(find(h)->device); }
  Result<bool> is_primary(display::MonitorHandle h) override { return or_fail(find(h)->primary); }
  // An unreadable width or height counts as 0 here, so the grab is still recorded and answers an
  // empty image instead of an error.
  Result<display::RgbaImage> capture_monitor(display::MonitorHandle h) override {
    const FakeMonitor* m = find(h);
    grabs.push_back({h, 0, 0, m->width.value_or(0), m->height.value_or(0), true});
    return solid_image(m->width.value_or(0), m->height.value_or(0));
  }
  // Answers exactly the size asked for and does not cut it to the display. A rectangle that
  // reaches over the edge therefore shows up in the record as the caller computed it.
  Result<display::RgbaImage> capture_region(display::MonitorHandle h, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                            std::uint32_t hh) override {
    grabs.push_back({h, x, y, w, hh, false});
    return solid_image(w, hh);
  }
};

// The defaults describe an ordinary titled window, so a test changes just the trait it is about.
struct FakeWindow {
  display::WindowHandle handle = 0x1000;
  bool exists = true;
  bool visible = true;
  bool iconic = false;
  std::uint32_t pid = 4242;
  std::optional<std::string> cls = "App";
  std::string title = "A window";
  bool tool = false;
  // Absent by default, which leaves the size to rect. When both are set, the listing takes this
  // one.
  std::optional<display::Rect> frame;
  std::optional<display::Rect> rect = display::Rect{0, 0, 800, 600};
  std::optional<bool> cloaked = false;
  std::optional<std::string> exe = "/usr/bin/app";
  std::optional<std::string> program;  // the desktop's name of the program
  display::MonitorHandle monitor = 7;
  // False keeps the window out of capturable_windows while its bounds stay readable, which sends a
  // grab down the device-context road.
  bool capturable = true;
};

// Offers two ways to a window's pixels: capture_window, which leaves no trace in the log, and the
// device-context steps, which write to it. The objects those steps hand out keep a pointer to the
// log, so they must be destroyed before this layer is.
class FakeWindows : public display::WindowLayer {
 public:
  std::vector<FakeWindow> list;
  // Fails both top_level_windows and capturable_windows with this text.
  std::optional<std::string> list_error;
  // The device-context road: which steps fail, and the log of calls and
  // releases in order.
  bool dc_fails = false, memory_fails = false, bitmap_fails = false, print_fails = false, blt_fails = false,
       dibits_fails = false;
  std::vector<std::string> log;

  const FakeWindow* find(display::WindowHandle h) const {
    for (const auto& w : list) {
      if (w.handle == h) return &w;
    }
    return nullptr;
  }

  Result<std::vector<display::WindowHandle>> top_level_windows() override {
    if (list_error) return fail(*list_error);
    std::vector<display::WindowHandle> out;
    for (const auto& w : list) out.push_back(w.handle);
    return out;
  }
  // False for an unknown handle and also for an entry whose exists is false. Such an entry is
  // still returned by top_level_windows, like a window that closes between the listing and the
  // query.
  bool is_window(display::WindowHandle h) override { return find(h) != nullptr && find(h)->exists; }
  bool is_visible(display::WindowHandle h) override { return find(h)->visible; }
  bool is_iconic(display::WindowHandle h) override { return find(h)->iconic; }
  std::uint32_t window_pid(display::WindowHandle h) override { return find(h) ? find(h)->pid : 0; }
  std::optional<std::string> class_name(display::WindowHandle h) override { return find(h)->cls; }
  std::string title(display::WindowHandle h) override { return find(h)->title; }
  bool is_tool_window(display::WindowHandle h) override { return find(h)->tool; }
  // An unknown handle has no frame and no rectangle, which lets a test ask for a window that is
  // not there and get the missing-bounds error.
  std::optional<display::Rect> extended_frame_bounds(display::WindowHandle h) override {
    return find(h) ? find(h)->frame : std::nullopt;
  }
  std::optional<display::Rect> window_rect(display::WindowHandle h) override {
    return find(h) ? find(h)->rect : std::nullopt;
  }
  std::optional<bool> is_cloaked(display::WindowHandle h) override { return find(h)->cloaked; }
  // Looks up by process, not by window: the first entry with this pid answers for all that share
  // it. Windows that need different executables need different pids.
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    for (const auto& w : list) {
      if (w.pid == pid) return w.exe;
    }
    return std::nullopt;
  }
  std::optional<std::string> program_class(display::WindowHandle h) override {
    return find(h) ? find(h)->program : std::nullopt;
  }
  display::MonitorHandle monitor_from_window(display::WindowHandle h) override { return find(h)->monitor; }
  Result<std::vector<display::WindowHandle>> capturable_windows() override {
    if (list_error) return fail(*list_error);
    std::vector<display::WindowHandle> out;
    for (const auto& w : list) {
      if (w.capturable) out.push_back(w.handle);
    }
    return out;
  }
  // Sized from rect alone; frame plays no part.
  Result<display::RgbaImage> capture_window(display::WindowHandle h) override {
    const FakeWindow* w = find(h);
    auto r = w->rect.value_or(display::Rect{});
    return solid_image(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top));
  }

  // The destructors of these four types write to the log, so the order in which the code under
  // test lets go of its resources can be compared as text.
  struct LoggedDc : display::WindowDc {
    std::vector<std::string>* log;
    ~LoggedDc() override { log->push_back("release window dc"); }
  };
  struct LoggedMemory : display::MemoryDc {
    std::vector<std::string>* log;
    ~LoggedMemory() override { log->push_back("delete memory dc"); }
  };
  // Keeps the size it was created with, because get_dibits needs the width to know how many bytes
  // to fill.
  struct LoggedBitmap : display::Bitmap {
    std::vector<std::string>* log;
    std::int32_t w, h;
    ~LoggedBitmap() override { log->push_back("delete bitmap"); }
  };
  struct LoggedSelection : display::Selection {
    std::vector<std::string>* log;
    ~LoggedSelection() override { log->push_back("select back"); }
  };
  // A failing step returns null and logs nothing, so the log shows the releases of what had been
  // acquired before it.
  std::unique_ptr<display::WindowDc> get_window_dc(display::WindowHandle) override {
    if (dc_fails) return nullptr;
    auto dc = std::make_unique<LoggedDc>();
    dc->log = &log;
    return dc;
  }
  std::unique_ptr<display::MemoryDc> create_compatible_dc(display::WindowDc&) override {
    if (memory_fails) return nullptr;
    auto m = std::make_unique<LoggedMemory>();
    m->log = &log;
    return m;
  }
  std::unique_ptr<display::Bitmap> create_compatible_bitmap(display::WindowDc&, std::int32_t w,
                                                            std::int32_t h) override {
    if (bitmap_fails) return nullptr;
    auto b = std::make_unique<LoggedBitmap>();
    b->log = &log;
    b->w = w;
    b->h = h;
    return b;
  }
  // Has no failure switch. Nothing is logged on selection; the entry appears when the returned
  // object is destroyed.
  std::unique_ptr<display::Selection> select_object(display::MemoryDc&, display::Bitmap&) override {
    auto s = std::make_unique<LoggedSelection>();
    s->log = &log;
    return s;
  }
  // The flags go into the log, so a test sees which were tried and in what order. With print_fails
  // set, each attempt fails.
  bool print_window(display::WindowHandle, display::MemoryDc&, std::uint32_t flags) override {
    log.push_back("print " + std::to_string(flags));
    return !print_fails;
  }
  bool bit_blt(display::MemoryDc&, std::int32_t, std::int32_t, display::WindowDc&) override {
    log.push_back("bitblt");
    return !blt_fails;
  }
  // Returns the number of lines copied, with 0 as failure. The out buffer must hold width * 4 *
  // lines bytes: 48 for a 4x3 bitmap.
  std::int32_t get_dibits(display::MemoryDc&, display::Bitmap& bitmap, std::int32_t lines, std::uint8_t* out) override {
    log.push_back("getdibits");
    if (dibits_fails) return 0;
    // Valid because the bitmaps this layer hands out come from create_compatible_bitmap, which
    // makes this type.
    auto& b = static_cast<LoggedBitmap&>(bitmap);
    // B, G, R, A = 1, 2, 3, 4 everywhere.
    for (std::size_t i = 0; i < std::size_t(b.w) * 4 * lines; i += 4) {
      out[i] = 1;
      out[i + 1] = 2;
      out[i + 2] = 3;
      out[i + 3] = 4;
    }
    return lines;
  }
};

}  // namespace zuvor::capture::testing
