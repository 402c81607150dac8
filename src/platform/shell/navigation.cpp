/*
 * Splits an address into scheme and host with GLib's URI parser and decides from them whether a
 * page is the application's own. An address that fails to parse keeps its text but has an empty
 * scheme.
 */
#include "platform/shell/navigation.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "platform/shell/shell.h"
#include "support/text.h"

namespace zuvor::shell {
namespace {

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

NavigationTarget parse_navigation_target(std::string_view url) {
  NavigationTarget target;
  target.url = std::string(url);
  std::unique_ptr<GUri, UriFree> uri(g_uri_parse(target.url.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return target;
  if (const char* scheme = g_uri_get_scheme(uri.get())) target.scheme = ascii_lower(scheme);
  const char* host = g_uri_get_host(uri.get());
  if (host != nullptr && host[0] != '\0') target.host = ascii_lower(host);
  return target;
}

bool is_own_page(std::string_view url) {
  NavigationTarget target = parse_navigation_target(url);
  return target.scheme == kPageScheme && target.host == kPageHost;
}

}  // namespace zuvor::shell
