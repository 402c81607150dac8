// Which of a desktop's monitors is the primary one: the one marked primary,
// else the first listed. X11 desks often mark none (nothing sets a primary
// output unless the user does, and monitors made with `xrandr --setmonitor`
// carry no mark), yet every part of the program that places a window on,
// records or lists "the primary monitor" must take the same one: they all
// ask this.
#pragma once

#include <cstddef>
#include <optional>

namespace zuvor {

// The position of the primary monitor in `monitors`; none for an empty list.
// `is_marked` tells whether a monitor carries the primary mark.
template <class List, class IsMarked>
std::optional<std::size_t> primary_monitor_index(const List& monitors, IsMarked&& is_marked) {
  std::size_t i = 0;
  for (const auto& monitor : monitors) {
    if (is_marked(monitor)) return i;
    ++i;
  }
  if (i == 0) return std::nullopt;
  return std::size_t{0};
}

}  // namespace zuvor
