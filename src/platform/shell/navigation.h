// The target of a navigation, as the shell hands it to a window's filter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvor::shell {

struct NavigationTarget {
  std::string url;
  std::string scheme;  // lower case
  // Lower case; none for addresses without one ("about:blank", "data:...").
  std::optional<std::string> host;
};

// Parses an absolute URL; an address that does not parse has an empty
// scheme and no host.
NavigationTarget parse_navigation_target(std::string_view url);

// Whether a page address belongs to our page scheme: zuvor://localhost/...
bool is_own_page(std::string_view url);

}  // namespace zuvor::shell
