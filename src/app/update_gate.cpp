#include "app/update_gate.h"

#include <future>
#include <iostream>

#include "app/main_visibility.h"
#include "app/quit_flow.h"
#include "commands/app_state.h"
#include "context/app_context.h"
#include "platform/desktop/message_box.h"
#include "platform/http/http_client.h"
#include "support/endpoints.h"
#include "support/identity.h"
#include "support/program_file.h"

namespace zuvor::app {
namespace {

// A blocking dialog shown from the gate thread: the box is put up on the
// main thread and the gate waits for its answer, or for the program to end.
constexpr std::chrono::milliseconds kDialogPoll_ms{100};

}  // namespace

struct AppUpdateGate::Boxes {
  std::unique_ptr<platform::desktop::MessageBoxService> service;
};

namespace {

class ProgramGateHost final : public updates::GateHost {
 public:
  ProgramGateHost(shell::App& app, std::stop_token stop, std::shared_ptr<AppUpdateGate::Boxes> boxes)
      : app_(app), stop_(std::move(stop)), settings_(program_update_settings()), boxes_(std::move(boxes)) {
    platform::http::Settings http;
    // The gate bounds every wait itself and cancels what it gives up on.
    http.whole_timeout.reset();
    client_ = platform::http::make_client(http);
  }

  updates::CheckAnswer check(std::stop_token cancel) override {
    auto checked = updates::check_for_update(*client_, settings_, std::move(cancel));
    if (!checked) return checked.error();
    if (!*checked) return updates::NoUpdate{};
    return std::move(**checked);
  }

  Status install(const updates::OfferedUpdate& update, std::stop_token cancel) override {
    QuitFlow* quit = app_.state<QuitFlow>();
    auto allowed = [quit] { return quit == nullptr || (!quit->recording() && quit->engine().saves_in_flight() == 0); };
    return updates::download_and_install(*client_, settings_, update, {}, allowed, std::move(cancel));
  }

  updates::UpdateChoice ask(const std::string& title, const std::string& message) override {
    return box(title, message, {"Update Now", "Remind Me Later"}) == "Update Now" ? updates::UpdateChoice::update_now
                                                                                  : updates::UpdateChoice::later;
  }
  void show_error(const std::string& title, const std::string& message) override { (void)box(title, message, {"OK"}); }

  // What the gate met goes to the log as well: a start that asked nothing
  // is otherwise hard to explain.
  void breadcrumb(std::string_view category, telemetry::Level level, std::string_view message) override {
    std::cerr << "[update] " << category << ": " << message << "\n";
    telemetry::add_breadcrumb(category, level, message);
  }
  void failure(std::string_view tag, std::string_view message, telemetry::Level level) override {
    std::cerr << "[update] " << tag << ": " << message << "\n";
    telemetry::capture_failure(tag, message, level);
  }
  Status relaunch() override { return commands::relaunch_via_open(); }
  // Goes through the exit request, which the program refuses while a
  // recording runs; the single-instance socket is released before the new
  // process starts.
  void restart() override { app_.request_restart(); }
  std::optional<std::filesystem::path> snooze_path() override {
    auto folder = app_.app_config_dir();
    if (!folder) return std::nullopt;
    return *folder / "update_snooze.json";
  }

 private:
  std::string box(const std::string& title, const std::string& message, std::vector<std::string> buttons) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    auto posted = app_.main_thread().post([boxes = boxes_, answer, title, message, buttons = std::move(buttons)] {
      if (!boxes->service) boxes->service = std::make_unique<platform::desktop::MessageBoxService>();
      boxes->service->show({title, message, buttons}, [answer](const std::string& label) { answer->set_value(label); });
    });
    if (!posted) return {};
    while (future.wait_for(kDialogPoll_ms) != std::future_status::ready) {
      if (stop_.stop_requested()) return {};
    }
    return future.get();
  }

  shell::App& app_;
  std::stop_token stop_;
  updates::UpdateSettings settings_;
  std::shared_ptr<platform::http::Client> client_;
  std::shared_ptr<AppUpdateGate::Boxes> boxes_;
};

}  // namespace

updates::UpdateSettings program_update_settings() {
  updates::UpdateSettings settings;
  settings.endpoints = {context::updater_endpoint_template()};
  settings.pubkey = std::string(context::updater_public_key());
  settings.current_version = std::string(identity::kVersion);
  settings.allow_http = endpoints::test_build();
  settings.install_path = program_file();
  return settings;
}

AppUpdateGate::~AppUpdateGate() { stop(); }

void AppUpdateGate::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    (void)thread_.join();
  }
}

void AppUpdateGate::spawn(shell::App& app) {
  if (thread_.joinable()) return;
  if (!boxes_) boxes_ = std::make_shared<Boxes>();
  thread_ = OwnedThread<>([this, &app, boxes = boxes_](std::stop_token stop) {
    {
      ProgramGateHost host(app, stop, boxes);
      updates::run_update_gate(host, timings_, stop);
    }
    // Stopped at the exit: the application is going.
    if (stop.stop_requested()) return;
    auto posted = app.main_thread().post([&app] {
      // A recording that began meanwhile hid or parked the window: showing
      // it now would put it over (and into) that recording. It comes back
      // when the recording gives it back.
      if (is_main_hidden_or_parked(app)) {
        std::cerr << "[update] the main window stays hidden: a recording hid it\n";
        return;
      }
      if (auto shown = show_main_window(app, true); !shown)
        std::cerr << "[update] show main window failed: " << shown.error() << "\n";
    });
    if (!posted) std::cerr << "[update] show main window failed: " << posted.error() << "\n";
  });
}

}  // namespace zuvor::app
