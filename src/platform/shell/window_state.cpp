/*
 * Keeps window geometries between runs in one JSON file, an object keyed by window label. The
 * service opens the store at start, applies a saved geometry to each window as it is built, and
 * records geometries again when windows close and when the loop stops. The store holds the entries
 * in memory between load and save, and its filter decides which labels take part. Trouble with the
 * file is logged and never keeps the program from starting.
 */
#include "platform/shell/window_state.h"

#include <cerrno>
#include <iostream>

#include "support/file_io.h"
#include "support/json.h"

namespace zuvor::shell {
namespace {

Json to_json(const WindowGeometry& g) {
  return Json{
      {"width", g.width},         {"height", g.height},        {"x", g.x}, {"y", g.y}, {"maximized", g.maximized},
      {"decorated", g.decorated}, {"fullscreen", g.fullscreen}};
}

// Size and position are required, while an absent flag keeps the default of WindowGeometry: an
// object with only width, height, x and y gives a decorated window, neither maximized nor
// fullscreen.
Result<WindowGeometry> from_json(const Json& value) {
  if (!value.is_object()) return fail("expected an object, found " + describe_json(value));
  WindowGeometry g;
  auto read_int = [&](const char* key, int& out) -> Status {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_number_integer()) return fail(std::string("field `") + key + "`: expected an integer");
    out = it->get<int>();
    return {};
  };
  auto read_bool = [&](const char* key, bool& out) -> Status {
    auto it = value.find(key);
    if (it == value.end()) return {};
    auto b = as_bool(*it);
    if (!b) return fail(std::string("field `") + key + "`: " + b.error());
    out = *b;
    return {};
  };
  // All seven reads run, in this order, before the first status is looked at, so with several bad
  // fields the error names the earliest in the list.
  for (auto status : {read_int("width", g.width), read_int("height", g.height), read_int("x", g.x), read_int("y", g.y),
                      read_bool("maximized", g.maximized), read_bool("decorated", g.decorated),
                      read_bool("fullscreen", g.fullscreen)}) {
    if (!status) return fail(status.error());
  }
  return g;
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file, WindowStateFilter filter)
    : file_(std::move(file)), filter_(std::move(filter)) {}

Status WindowStateStore::load() {
  // Emptied first, so that a load that fails leaves no entries from an earlier one.
  entries_.clear();
  auto text = read_file_bytes(file_, kDefaultReadLimit_bytes);
  if (!text) {
    // No file yet, as on a first run, is an empty store and not an error.
    if (text.error().error == ENOENT) return {};
    // A file that is there but not readable says so; a FIFO or a folder
    // there says what it is.
    return fail("read " + file_.string(), text.error().error != 0 ? "cannot open" : text.error().text);
  }
  auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!parsed) return fail("read " + file_.string(), parsed.error());
  if (!parsed->is_object()) return fail("read " + file_.string(), "expected an object of windows");
  std::map<std::string, WindowGeometry, std::less<>> entries;
  for (const auto& [label, value] : parsed->items()) {
    auto geometry = from_json(value);
    if (!geometry) return fail("read " + file_.string(), "window " + label + ": " + geometry.error());
    // The filter comes after the parsing, so a malformed entry fails the whole load even when its
    // label would be left out.
    if (filter_(label)) entries.emplace(label, *geometry);
  }
  entries_ = std::move(entries);
  return {};
}

std::optional<WindowGeometry> WindowStateStore::saved(std::string_view label) const {
  if (!filter_(label)) return std::nullopt;
  auto it = entries_.find(label);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::remember(std::string_view label, const WindowGeometry& geometry) {
  if (!filter_(label)) return;
  entries_.insert_or_assign(std::string(label), geometry);
}

// Writes every entry, also those loaded for windows that were not opened in this run, so their
// geometry survives.
Status WindowStateStore::save() const {
  Json root = Json::object();
  for (const auto& [label, geometry] : entries_) root[label] = to_json(geometry);
  std::error_code ec;
  // The config folder is not created by the application, so it may be absent at the first save.
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail("create " + file_.parent_path().string(), ec.message());
  // Only the user's own processes read where their windows were.
  return write_file_atomically(file_, write_json(root), 0600);
}

WindowStateService::WindowStateService(WindowStateFilter filter) : filter_(std::move(filter)) {}

Status WindowStateService::start(App& app) {
  auto dir = app.app_config_dir();
  if (!dir) {
    // Without a config folder windows simply open with their own geometry.
    std::cerr << "[window] window state not kept: " << dir.error() << "\n";
    return {};
  }
  store_.emplace(*dir / kWindowStateFileName, filter_);
  // The store stays in place after a failed load: windows open with their own geometry, and later
  // ones are still recorded.
  if (auto loaded = store_->load(); !loaded) std::cerr << "[window] window state ignored: " << loaded.error() << "\n";
  return {};
}

void WindowStateService::window_created(App&, Window& window) {
  if (!store_) return;
  if (auto saved = store_->saved(window.label())) window.apply_geometry(*saved);
}

void WindowStateService::window_closing(App&, Window& window) {
  // A window that never came on screen has no geometry of its own to keep;
  // what it was created with stays in force.
  if (!store_ || !window.has_been_shown()) return;
  store_->remember(window.label(), window.geometry());
  // Saved at each close, since stop() asks only the windows the application still lists.
  if (auto saved = store_->save(); !saved) std::cerr << "[window] window state not saved: " << saved.error() << "\n";
}

void WindowStateService::stop(App& app) {
  if (!store_) return;
  for (Window* window : app.windows()) {
    if (window->has_been_shown()) store_->remember(window->label(), window->geometry());
  }
  if (auto saved = store_->save(); !saved) std::cerr << "[window] window state not saved: " << saved.error() << "\n";
}

}  // namespace zuvor::shell
