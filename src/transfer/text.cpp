/*
 * Trims Unicode white space from both ends of a UTF-8 text and returns a view into the caller's
 * bytes, so the result lives only as long as they do. The trim decodes one sequence at a time,
 * first forward from the front, then backward from the end, and each side stops at the first
 * sequence that fails to decode or is not white space.
 */
#include "transfer/text.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace zuvor::transfer {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at `at` and its length, or nothing when the
// bytes there are not a valid sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return std::pair<char32_t, std::size_t>(lead, 1);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (!is_continuation(next)) return std::nullopt;
    // Each continuation byte adds six bits: E3 80 80 starts as 3, then becomes 0xC0 and 0x3000,
    // the ideographic space.
    value = (value << 6) | (next & 0x3F);
  }
  return std::pair<char32_t, std::size_t>(value, length);
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_at(text, begin);
    if (!decoded || !is_unicode_white_space(decoded->first)) break;
    begin += decoded->second;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The start of the last sequence: at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    auto decoded = decode_at(text, start);
    // The sequence must reach exactly to end: for "a", 20, 80 the step back lands on the space,
    // whose length of 1 leaves the stray 80 uncovered, so the trim stops.
    if (!decoded || start + decoded->second != end || !is_unicode_white_space(decoded->first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zuvor::transfer
