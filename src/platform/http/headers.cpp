/*
 * Decides which header names and values may be sent and renders headers for a log. The name and
 * value checks reduce to per-character tests, and the log text reuses the value test and the
 * lower-casing. Nothing here keeps state, so calls need no order or lock.
 */
#include <algorithm>
#include <array>

#include "platform/http/http_client.h"

namespace zuvor::platform::http {
namespace {

// The header names whose values are secrets: credentials, session cookies,
// and the metadata header that carries a forwarded request's own headers.
constexpr std::array<std::string_view, 5> kSecretHeaders = {"authorization", "proxy-authorization", "cookie",
                                                            "set-cookie", "x-zuvor-http-meta"};

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // A string_view made from the literal leaves out its terminating NUL, so a NUL byte is not found
  // and is refused.
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  // all_of is true for an empty range, so emptiness is refused separately; send() also checks the
  // method with this.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL (0x7F) and bytes from 0x80 up fail, so UTF-8 text beyond ASCII is refused; empty text
    // passes.
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

bool is_valid_header_value(std::string_view value) { return is_visible_ascii(value); }

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string headers_for_log(const Headers& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    if (!text.empty()) text += ", ";
    text += name;
    text += ": ";
    // The table is in lower case, so "Cookie" matches only once lowered; the log keeps the
    // original spelling.
    const std::string lowered = lower_ascii(name);
    const bool secret = std::find(kSecretHeaders.begin(), kSecretHeaders.end(), lowered) != kSecretHeaders.end();
    if (secret) {
      text += "[redacted]";
    } else if (!is_visible_ascii(value)) {
      // A line break in a value would forge log lines.
      text += "[not printable]";
    } else {
      text += value;
    }
  }
  return text;
}

}  // namespace zuvor::platform::http
