// Text rules the transfer commands share: Unicode white space at the ends
// of a text, read as UTF-8.
#pragma once

#include <string_view>

namespace zuvor::transfer {

// Whether the code point has Unicode's White_Space property (tab to
// carriage return, space, NEL, no-break space, the typographic spaces, the
// line and paragraph separators, the ideographic space).
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end. Bytes that are not
// valid UTF-8 are not white space and end the trim.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace zuvor::transfer
