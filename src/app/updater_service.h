// The in-page updater's service: the shell's "plugin:updater|…" commands
// over the updates layer, with the program's update settings (the same feed,
// key and program file as the start-up gate) and the recording guard.
//
// Each call runs on a worker thread of its own; the workers are cancelled
// (their requests end at once) and joined when the service goes, at the
// application's end. An offered update is kept by its `rid` until the
// application ends; a downloaded package stays beside the program until it
// is installed or the service goes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http/http_client.h"
#include "platform/shell/updater.h"
#include "support/owned_thread.h"
#include "updates/update_service.h"

namespace zuvor::app {

class AppUpdater final : public shell::Updater {
 public:
  // `allowed` says whether an install may go ahead (no recording active or
  // being saved); asked before a download and before the program file is
  // replaced.
  AppUpdater(updates::UpdateSettings settings, updates::InstallAllowed allowed,
             std::shared_ptr<platform::http::Client> client = nullptr);
  ~AppUpdater() override;
  AppUpdater(const AppUpdater&) = delete;
  AppUpdater& operator=(const AppUpdater&) = delete;

  void check(Done done) override;
  void download(std::uint32_t rid, Progress progress, Done done) override;
  void install(std::uint32_t rid, Done done) override;
  void download_and_install(std::uint32_t rid, Progress progress, Done done) override;

 private:
  struct Offer {
    updates::OfferedUpdate update;
    std::shared_ptr<updates::VerifiedPackage> package;  // after its download
  };
  struct Worker {
    std::shared_ptr<std::atomic<bool>> finished;
    OwnedThread<> thread;
  };

  // Runs `work` on a new worker; its answer goes to `done`.
  void run(Done done, std::function<Result<Json>(std::stop_token)> work);
  Result<updates::OfferedUpdate> offer(std::uint32_t rid);
  Result<Json> fetch(std::uint32_t rid, const Progress& progress, std::stop_token cancel);
  Result<Json> install_fetched(std::uint32_t rid);

  const updates::UpdateSettings settings_;
  const updates::InstallAllowed allowed_;
  std::shared_ptr<platform::http::Client> client_;
  // Guards offers_, next_rid_ and workers_; taken alone, never across a
  // request or a join.
  std::mutex lock_;
  std::map<std::uint32_t, Offer> offers_;
  std::uint32_t next_rid_ = 1;
  std::vector<Worker> workers_;
  bool stopping_ = false;
};

}  // namespace zuvor::app
