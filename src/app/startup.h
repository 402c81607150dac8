// The program's start: crash reporting, the data-directory guard, the shell
// and its services, the built-in context (built on a thread of its own with
// a large stack), then the run loop.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "platform/instance/instance.h"
#include "platform/shell/shell.h"

namespace zuvor::app {

// Whether the window-state service saves and restores the window with this
// label: not the per-display overlays, the debugger, the recorder controls,
// the post-capture panel or the capture launcher.
bool window_state_filter(std::string_view label);

// The shell services in their order: single instance (left out in
// validation mode), notifications, deep links, opener, clipboard, process,
// updater, dialogs, start at login, global shortcuts, window state.
void add_services(shell::AppBuilder& builder, bool validation_mode,
                  std::unique_ptr<platform::instance::Primary> instance = nullptr);

// The scheme of the program's own links, as the context's deep-link
// settings name it; the deep-link service is added before the context exists.
inline constexpr std::string_view kLinkScheme = "zuvor";

// The builder as the start-up configures it before the context exists: the
// managed state, the services in their order, the invoke handler and the
// set-up.
// `instance` is the claimed single-instance socket (none: launches are not
// taken over).
shell::AppBuilder make_app_builder(bool validation_mode,
                                   std::unique_ptr<platform::instance::Primary> instance = nullptr);

// Stack of the thread that builds the application context: the generated
// context is one large constant expression, deeper than a default stack.
inline constexpr std::size_t kContextThreadStack_bytes = 8 * 1024 * 1024;

// The shell's settings from the built context: its identifier, name and
// version, the page scheme answered from its assets with its policy, the
// plugin-command check against its grants and the opener's scope, the
// deep-link schemes, the web views' data directory (every window's) and the
// window icon.
shell::AppSettings shell_settings(std::shared_ptr<const context::AppContext> context);

// Besides the context's icon at the system's size, the window manager gets
// the icon drawn for the sizes that taskbars, window switchers and docks
// show; it picks the one that fits.
inline constexpr int kExtraWindowIconSizes_px[] = {16, 32, 48, 64};

// The schemes of the program's own links, from the deep-link plugin's
// settings of the context ("zuvor").
std::vector<std::string> deep_link_schemes(const context::AppContext& context);

// The program's icon for every window: the context's, then the other sizes.
std::vector<shell::Icon> window_icons(const context::AppContext& context);

// The exit code of a start that ended in a panic, the one a program that
// panics exits with, so that whatever launched it sees a crash rather than
// a signal.
inline constexpr int kPanicExitCode = 101;

// The main window's document-start script as the web build ships it
// ("/main-window-init.js"); empty when the build has none.
std::string main_window_init_script(const context::AppContext& context);

// The application from a configured builder and the built context: the
// main window's document-start script is managed, then the shell builds.
Result<std::unique_ptr<shell::RunnableApp>> build_app(shell::AppBuilder builder,
                                                      std::shared_ptr<const context::AppContext> context);

// Runs the program; returns its exit code. `observe` sees every run event
// after the program's own handler (the start-up benchmark watches the
// windows' pages with it).
int run(shell::RunEventHandler observe = {});

}  // namespace zuvor::app
