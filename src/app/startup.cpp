#include "app/startup.h"

#include <iostream>
#include <memory>
#include <source_location>

#include "app/capture_validation.h"
#include "app/command_hook.h"
#include "app/data_dir.h"
#include "app/deep_links.h"
#include "app/main_hidden_state.h"
#include "app/neighbours.h"
#include "app/permanent_windows.h"
#include "app/quit_flow.h"
#include "app/run_events.h"
#include "app/services.h"
#include "app/stack_thread.h"
#include "app/tray_host.h"
#include "app/update_gate.h"
#include "app/updater_service.h"
#include "context/app_context.h"
#include "context/web_assets.h"
#include "platform/reporting/redact.h"
#include "platform/shell/window_state.h"
#include "support/file_io.h"
#include "support/identity.h"
#include "support/program_file.h"
#include "telemetry/panic_hook.h"
#include "telemetry/telemetry.h"

namespace zuvor::app {
namespace {

// The launch this process was started with, as a second launch hands it
// to the running program.
platform::instance::Launch own_launch() {
  platform::instance::Launch launch;
  if (auto text = read_file("/proc/self/cmdline")) {
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\0', start);
      if (end == std::string::npos) end = text->size();
      launch.args.push_back(text->substr(start, end - start));
      start = end + 1;
    }
  }
  std::error_code error;
  launch.cwd = std::filesystem::current_path(error).string();
  return launch;
}

context::AppContext run_context_builder_thread() { return context::build_app_context(context::embedded_web_assets()); }

}  // namespace

bool window_state_filter(std::string_view label) {
  if (label.starts_with("region-overlay")) return false;
  if (label.starts_with("monitor-overlay")) return false;
  return label != "debugger" && label != "recorder-controls" && label != "post-capture-hud" &&
         label != "capture-launcher";
}

void add_services(shell::AppBuilder& builder, bool validation_mode,
                  std::unique_ptr<platform::instance::Primary> instance) {
  if (!validation_mode) builder.service(std::make_unique<InstanceService>(std::move(instance)));
  builder.service(std::make_unique<PluginSetService>("notification"));
  builder.service(std::make_unique<DeepLinkService>(std::vector<std::string>{std::string(kLinkScheme)}));
  builder.service(std::make_unique<PluginSetService>("opener"));
  builder.service(std::make_unique<ClipboardService>());
  builder.service(std::make_unique<PluginSetService>("process"));
  builder.service(std::make_unique<PluginSetService>("updater"));
  builder.service(std::make_unique<PluginSetService>("dialog"));
  builder.service(std::make_unique<AutostartService>());
  builder.service(std::make_unique<GlobalShortcutService>());
  builder.service(std::make_unique<shell::WindowStateService>(window_state_filter));
}

shell::AppBuilder make_app_builder(bool validation_mode, std::unique_ptr<platform::instance::Primary> instance) {
  shell::AppBuilder builder;
  builder.manage(std::make_shared<MainHiddenState>());
  auto quit = std::make_shared<QuitFlow>();
  builder.manage(quit);
  builder.manage(std::shared_ptr<Tray>(std::make_shared<AppTray>()));
  builder.manage(std::shared_ptr<UpdateGate>(std::make_shared<AppUpdateGate>()));
  // The in-page updater installs under the same rule as the start-up gate:
  // never while a recording runs or is being saved.
  auto install_allowed = [weak = std::weak_ptr<QuitFlow>(quit)] {
    auto flow = weak.lock();
    return flow == nullptr || (!flow->recording() && flow->engine().saves_in_flight() == 0);
  };
  builder.manage(std::shared_ptr<shell::Updater>(
      std::make_shared<AppUpdater>(program_update_settings(), std::move(install_allowed))));
  add_services(builder, validation_mode, std::move(instance));
  auto handle = std::make_shared<ShellAppHandle>();
  builder.manage(handle);
  builder.invoke_handler(application_invoke_handler(handle));
  builder.setup(setup_app);
  return builder;
}

shell::AppSettings shell_settings(std::shared_ptr<const context::AppContext> context) {
  shell::AppSettings settings;
  settings.identifier = context->identifier;
  settings.assets = [context](std::string_view path) { return context::serve_page_asset(*context, path); };
  settings.plugin_gate = [](std::string_view label, std::string_view command) -> std::optional<std::string> {
    if (auto allowed = context::authorize_plugin_command(command, label); !allowed) return allowed.error();
    return std::nullopt;
  };
  settings.data_directory = choose_webview_data_dir();
  settings.window_icons = window_icons(*context);
  settings.name = context->product_name;
  settings.version = context->version;
  settings.open_url_gate = [](std::string_view url) -> std::optional<std::string> {
    if (auto allowed = context::check_open_url(url); !allowed) return allowed.error();
    return std::nullopt;
  };
  settings.deep_link_schemes = deep_link_schemes(*context);
  // The self-test's camera overlay needs a camera on any machine.
  settings.mock_capture_devices = capture_validation_requested();
  if (std::string origins = context::test_origins_script(); !origins.empty()) {
    settings.page_scripts.push_back(std::move(origins));
  }
  return settings;
}

std::vector<std::string> deep_link_schemes(const context::AppContext& context) {
  std::vector<std::string> schemes;
  const Json& deep_link = context.plugins.value("deep-link", Json::object());
  if (!deep_link.is_object()) return schemes;
  const Json& desktop = deep_link.value("desktop", Json::object());
  if (!desktop.is_object()) return schemes;
  for (const Json& scheme : desktop.value("schemes", Json::array())) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

std::vector<shell::Icon> window_icons(const context::AppContext& context) {
  std::vector<shell::Icon> icons;
  auto add = [&icons](const context::WindowIcon& icon) {
    icons.push_back(shell::Icon{icon.width, icon.height, icon.rgba});
  };
  if (context.default_window_icon) add(*context.default_window_icon);
  for (int size : kExtraWindowIconSizes_px) {
    if (context.default_window_icon && context.default_window_icon->width == static_cast<std::uint32_t>(size)) {
      continue;
    }
    if (auto icon = context::load_default_window_icon(size)) add(*icon);
  }
  return icons;
}

std::string main_window_init_script(const context::AppContext& context) {
  auto script = context.assets.get("/main-window-init.js");
  if (!script || !*script) return {};
  return std::string((*script)->begin(), (*script)->end());
}

Result<std::unique_ptr<shell::RunnableApp>> build_app(shell::AppBuilder builder,
                                                      std::shared_ptr<const context::AppContext> context) {
  builder.manage(std::make_shared<MainWindowInitScript>(main_window_init_script(*context)));
  return builder.build(shell_settings(std::move(context)));
}

namespace {

// A start that cannot go on: logged, reported and printed like a panic;
// the process then exits with the panic exit code, after crash reporting
// has sent what is queued.
int failed_start(std::string message, std::source_location where = std::source_location::current()) {
  telemetry::report_panic(message, "start-up", where);
  return kPanicExitCode;
}

}  // namespace

int run(shell::RunEventHandler observe) {
  // Before crash reporting starts its threads: this sets the environment.
  shell::choose_page_painting();
  // Read before an update can replace the file: the restart after an
  // install and every later install go to this path.
  (void)program_file();
  telemetry::CrashReportingGuard crash_reporting = telemetry::init_crash_reporting();

  if (!choose_webview_data_dir()) {
    show_storage_error_box();
    return 0;
  }

  bool validation_mode = validation_mode_set();

  // One program per user: a later launch hands its arguments to the running
  // one and ends here. When the runtime folder cannot be used the program
  // runs on its own.
  std::unique_ptr<platform::instance::Primary> instance;
  if (!validation_mode) {
    auto path = platform::instance::default_socket_path(std::string(identity::kIdentifier));
    auto claimed =
        path ? platform::instance::claim(*path, own_launch()) : Result<platform::instance::Claim>(fail(path.error()));
    if (!claimed) {
      std::cerr << "[instance] " << claimed.error() << "\n";
    } else if (std::holds_alternative<platform::instance::Forwarded>(*claimed)) {
      return 0;
    } else {
      instance = std::move(std::get<std::unique_ptr<platform::instance::Primary>>(*claimed));
    }
  }

  shell::AppBuilder builder = make_app_builder(validation_mode, std::move(instance));

  auto built = run_on_thread_with_stack<context::AppContext>("gen-app-context", kContextThreadStack_bytes,
                                                             run_context_builder_thread);
  if (!built) {
    if (!built.error().started)
      return failed_start("unable to create thread with 8MiB stack: " + built.error().message);
    std::cerr << "[startup] the generated application context panicked during its creation: "
              << platform::reporting::redact_secrets(built.error().message) << "\n";
    return kPanicExitCode;
  }
  auto context = std::make_shared<const context::AppContext>(std::move(*built));

  auto app = build_app(std::move(builder), context);
  if (!app) return failed_start("building the application failed: " + app.error());
  shell::RunEventHandler handler = on_run_event;
  if (observe) {
    handler = [observe = std::move(observe)](shell::App& a, shell::RunEvent& event) {
      on_run_event(a, event);
      observe(a, event);
    };
  }
  auto code = (*app)->run(std::move(handler));
  if (!code) return failed_start("setting up the application failed: " + code.error());
  if ((*app)->restart_requested()) {
    // Everything a new instance takes over goes first: the windows and their
    // web views' storage, the services (the single-instance socket), the
    // command pools, then what crash reporting still has to send.
    app->reset();
    crash_reporting = telemetry::CrashReportingGuard();
    auto restarted = shell::restart_program();
    std::cerr << "[startup] " << restarted.error() << "\n";
  }
  return *code;
}

}  // namespace zuvor::app
