#include "platform/reporting/dsn.h"

#include <algorithm>

#include "support/text.h"

namespace zuvor::platform::reporting {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view text, bool (*pred)(char)) {
  // std::all_of is true for empty text, so the explicit test is what rejects an empty key, host
  // name or project.
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}

bool is_host_name_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; }
bool is_ipv6_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':'; }

// "ingest.example.com", "127.0.0.1:8080", "[::1]:9000".
bool valid_host(std::string_view host) {
  std::string_view port;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    // For "[::1]:9000" close is 4, so the three characters "::1" are checked; "[]" fails as empty.
    if (close == std::string_view::npos || !all_of(host.substr(1, close - 1), is_ipv6_char)) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    auto colon = host.find(':');
    std::string_view name = host.substr(0, colon);
    if (!all_of(name, is_host_name_char)) return false;
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  // A colon with nothing after it was refused above, so empty here means no port was given.
  if (port.empty()) return true;
  // Five digits at most keep the sum below at 99999 or less, well within int.
  if (!all_of(port, is_digit) || port.size() > 5) return false;
  int number = 0;
  for (char c : port) number = number * 10 + (c - '0');
  return number >= 1 && number <= 65535;
}

}  // namespace

std::string Dsn::envelope_url() const { return scheme + "://" + host + "/api/" + project_id + "/envelope/"; }

Result<Dsn> parse_dsn(std::string_view text) {
  auto invalid = [] { return fail("invalid value for DSN"); };
  Dsn dsn;
  dsn.text = std::string(text);

  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return invalid();
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return invalid();
  std::string_view rest = text.substr(scheme_end + 3);

  auto at = rest.find('@');
  if (at == std::string_view::npos) return invalid();
  std::string_view key = rest.substr(0, at);
  // Letters and digits only, so a "key:secret" pair before the @ is refused.
  if (!all_of(key, is_ascii_alnum)) return invalid();
  dsn.public_key = std::string(key);
  rest = rest.substr(at + 1);

  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return invalid();
  std::string_view host = rest.substr(0, slash);
  if (!valid_host(host)) return invalid();
  dsn.host = std::string(host);

  std::string_view project = rest.substr(slash + 1);
  // The project runs to the end of the text, so a further slash or a query fails here.
  if (!all_of(project, is_digit)) return invalid();
  dsn.project_id = std::string(project);
  return dsn;
}

}  // namespace zuvor::platform::reporting
