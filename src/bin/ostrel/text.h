// Trimming of white space in UTF-8 text.
#pragma once

#include <string_view>

namespace zuvor::ostrel {

// `text` without the Unicode white space (tabs, line breaks, blanks, the
// no-break and ideographic spaces...) at either end. Invalid UTF-8 is kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace zuvor::ostrel
