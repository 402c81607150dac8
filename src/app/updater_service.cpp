/*
 * Serves the pages' update calls by running each on a worker thread and passing its result to the
 * caller's callback. A check stores what it finds under a new rid; a download looks the offer up
 * by that rid and attaches the verified package; an install takes the package off again. The calls
 * therefore build on each other in that order, and share the offers under one lock that is
 * released during requests and installs.
 */
#include "app/updater_service.h"

#include <utility>

namespace zuvor::app {
namespace {

Json offer_json(std::uint32_t rid, const updates::OfferedUpdate& update) {
  return Json{{"rid", rid},
              {"currentVersion", update.current_version},
              {"version", update.version},
              {"date", update.pub_date.empty() ? Json(nullptr) : Json(update.pub_date)},
              {"body", update.notes},
              {"rawJson", update.raw}};
}

// Each closure holds its own copy of the callback, so the events do not depend on the argument's
// lifetime. A length of 5000 is reported as contentLength 5000, an unknown one as null.
updates::DownloadProgress download_progress(const shell::Updater::Progress& progress) {
  updates::DownloadProgress events;
  events.started = [progress](std::optional<std::uint64_t> length) {
    progress(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  };
  events.chunk = [progress](std::size_t length) {
    progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  };
  events.finished = [progress] { progress(Json{{"event", "Finished"}}); };
  return events;
}

}  // namespace

AppUpdater::AppUpdater(updates::UpdateSettings settings, updates::InstallAllowed allowed,
                       std::shared_ptr<platform::http::Client> client)
    : settings_(std::move(settings)), allowed_(std::move(allowed)), client_(std::move(client)) {
  if (!client_) client_ = platform::http::make_client();
}

AppUpdater::~AppUpdater() {
  std::vector<Worker> workers;
  {
    std::lock_guard guard(lock_);
    // Set in the same locked step that takes the workers, so no later call can add one that would
    // not be joined. The lock is dropped before joining because a worker may need it to finish.
    stopping_ = true;
    workers = std::move(workers_);
  }
  // Cancelled first, all of them, so that none waits for another's end.
  for (Worker& worker : workers) worker.thread.request_stop();
  for (Worker& worker : workers) (void)worker.thread.join();
}

void AppUpdater::run(Done done, std::function<Result<Json>(std::stop_token)> work) {
  // Workers that are done are joined when this goes, after the lock.
  std::vector<Worker> finished;
  {
    std::lock_guard guard(lock_);
    if (!stopping_) {
      std::erase_if(workers_, [&finished](Worker& worker) {
        if (!worker.finished->load()) return false;
        finished.push_back(std::move(worker));
        return true;
      });
      auto flag = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back(
          Worker{flag, OwnedThread<>([flag, done = std::move(done), work = std::move(work)](std::stop_token stop) {
                   done(work(stop));
                   // Set last, after the callback has returned, so that joining a flagged worker
                   // in a later run does not wait for its work.
                   flag->store(true);
                 })});
      return;
    }
  }
  // Answered on the calling thread; done is still intact here, as it is moved only when a worker
  // is started.
  done(fail("the application is ending"));
}

void AppUpdater::check(Done done) {
  run(std::move(done), [this](std::stop_token cancel) -> Result<Json> {
    auto checked = updates::check_for_update(*client_, settings_, std::move(cancel));
    if (!checked) return fail(checked.error());
    if (!*checked) return Json(nullptr);
    std::lock_guard guard(lock_);
    // Counts up from 1 with each offer found: two checks that find the same release store it as 1
    // and 2.
    const std::uint32_t rid = next_rid_++;
    // Built before the next line moves the offer's contents into the map.
    Json answer = offer_json(rid, **checked);
    offers_.emplace(rid, Offer{std::move(**checked), nullptr});
    return answer;
  });
}

Result<updates::OfferedUpdate> AppUpdater::offer(std::uint32_t rid) {
  std::lock_guard guard(lock_);
  auto found = offers_.find(rid);
  if (found == offers_.end()) return fail("no update with rid " + std::to_string(rid));
  // A copy, so the download can use it without holding the lock.
  return found->second.update;
}

Result<Json> AppUpdater::fetch(std::uint32_t rid, const Progress& progress, std::stop_token cancel) {
  auto update = offer(rid);
  if (!update) return fail(update.error());
  auto package =
      updates::download_update(*client_, settings_, *update, download_progress(progress), allowed_, std::move(cancel));
  if (!package) return fail(package.error());
  std::lock_guard guard(lock_);
  // Looked up again because the lock was released for the download. A repeated download replaces
  // the package kept before.
  auto found = offers_.find(rid);
  if (found == offers_.end()) return fail("no update with rid " + std::to_string(rid));
  found->second.package = std::make_shared<updates::VerifiedPackage>(std::move(*package));
  return Json(nullptr);
}

Result<Json> AppUpdater::install_fetched(std::uint32_t rid) {
  std::shared_ptr<updates::VerifiedPackage> package;
  {
    std::lock_guard guard(lock_);
    auto found = offers_.find(rid);
    if (found == offers_.end()) return fail("no update with rid " + std::to_string(rid));
    // Taken: a package is installed once, and removed once it is.
    package = std::move(found->second.package);
  }
  // Also the answer to another install after the package was taken, even if that install failed:
  // it must be downloaded again.
  if (!package) return fail("the update has not been downloaded");
  if (auto installed = updates::install_package(settings_, *package, allowed_); !installed) {
    return fail(installed.error());
  }
  return Json(nullptr);
}

void AppUpdater::download(std::uint32_t rid, Progress progress, Done done) {
  run(std::move(done), [this, rid, progress = std::move(progress)](std::stop_token cancel) {
    return fetch(rid, progress, std::move(cancel));
  });
}

void AppUpdater::install(std::uint32_t rid, Done done) {
  // The stop token is ignored, so the destructor waits for a started install to end.
  run(std::move(done), [this, rid](std::stop_token) { return install_fetched(rid); });
}

void AppUpdater::download_and_install(std::uint32_t rid, Progress progress, Done done) {
  run(std::move(done), [this, rid, progress = std::move(progress)](std::stop_token cancel) -> Result<Json> {
    // A failed or cancelled download is returned as it is, and nothing is installed.
    if (auto fetched = fetch(rid, progress, std::move(cancel)); !fetched) return fetched;
    return install_fetched(rid);
  });
}

}  // namespace zuvor::app
