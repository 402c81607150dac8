// ASCII text helpers for protocol words (schemes, host names, header names,
// key names): bytes outside ASCII are left as they are, whatever the locale
// (GTK sets the user's, whose case rules need not be ASCII's).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvor {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The text without the spaces and tabs around it (HTTP's optional white
// space around a header value).
std::string_view trim_blanks(std::string_view text);

// "%XX" escapes decoded; nothing for an escape that does not decode (a cut
// or non-hex sequence) or that decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zuvor
