// The notification-area icon: a StatusNotifierItem on the session bus
// (libayatana-appindicator) with a GTK menu exported over D-Bus.
//
// The icon has an image, a title and one menu. The program describes the
// menu as plain entries and replaces it whole (a menu of the same entries
// with other texts or states changes the items in place, which keep their
// ids on the bus); every item reports its id when the user picks it. The desktop opens the menu on its own gesture;
// the item offers no click events of its own.
//
// Main thread only (the GTK loop's thread), GTK started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zuvor::platform::tray {

enum class EntryKind { item, check_item, submenu, separator };

struct MenuEntry {
  EntryKind kind = EntryKind::item;
  std::string id;    // items and check items
  std::string text;  // everything but separators
  bool enabled = true;
  bool checked = false;                    // check items
  std::optional<std::string> accelerator;  // "Ctrl+Alt+K", "CmdOrCtrl+Q"; shown beside the item
  std::vector<MenuEntry> children;         // submenus
};

using Menu = std::vector<MenuEntry>;

// An item was picked: its id. Disabled items report nothing.
using MenuItemHandler = std::function<void(const std::string& id)>;

struct StatusIconConfig {
  // The item's id on the bus; letters, digits and '_' only.
  std::string id;
  std::string title;
  std::vector<std::uint8_t> icon_png;
  Menu menu;
  MenuItemHandler on_item;
  // A private folder the images are written to: a StatusNotifierItem names
  // its image by file, and the desktop reads it from there.
  std::filesystem::path image_folder;
};

class StatusIcon {
 public:
  virtual ~StatusIcon() = default;
  virtual void set_menu(const Menu& menu) = 0;
  // Replaces the image with PNG data; bytes that are not an image are an
  // error and change nothing.
  virtual Status set_image_png(std::span<const std::uint8_t> png) = 0;
};

Result<std::unique_ptr<StatusIcon>> create_status_icon(StatusIconConfig config);

// The GTK accelerator of an accelerator text ("Ctrl+Alt+K" gives
// "<Control><Alt>k"); none when the text does not name a key with known
// modifiers. "CmdOrCtrl" is Control here.
std::optional<std::string> gtk_accelerator(std::string_view text);

}  // namespace zuvor::platform::tray
