#include "commands/app_handle.h"

#include <string>

namespace zuvor::commands {

std::string no_window_text(std::string_view label) { return "no window labelled " + std::string(label); }

Status WindowlessAppHandle::show_window(std::string_view label) { return fail(no_window_text(label)); }

Status WindowlessAppHandle::hide_window(std::string_view label) { return fail(no_window_text(label)); }

}  // namespace zuvor::commands
