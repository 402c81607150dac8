/*
 * Supplies the answers of an application handle that has no window or application behind it.
 * Requests that return a status or result fail with a fixed or label-bearing text, which a command
 * can pass on as its error reply.
 */
#include "commands/app_handle.h"

#include <string>

namespace zuvor::commands {

std::string no_window_text(std::string_view label) { return "no window labelled " + std::string(label); }

Result<bool> AppHandle::set_main_window_visible(bool) { return fail(std::string(kNoMainWindowText)); }

Result<bool> AppHandle::prepare_main_window_for_recording() { return fail(std::string(kNoMainWindowText)); }

Result<bool> AppHandle::is_main_window_visible_for_recording() { return fail(std::string(kNoMainWindowText)); }

Status AppHandle::request_exit(int) { return fail(std::string(kNoApplicationText)); }

Status AppHandle::csp_selftest_report(std::string_view) { return fail(std::string(kNoApplicationText)); }

// Returns without calling the answer callback, so no choice and no error is ever delivered from
// here.
void AppHandle::pick_file(shell::FileChooserRequest, std::optional<std::string>, shell::FileChooserAnswer) {}

Status WindowlessAppHandle::show_window(std::string_view label) { return fail(no_window_text(label)); }

Status WindowlessAppHandle::hide_window(std::string_view label) { return fail(no_window_text(label)); }

}  // namespace zuvor::commands
