// The signed-update service behind the pages' "plugin:updater|…" commands.
// It lives above the shell (the update feed, signatures and the install are
// the updates layer's), so the application provides it as managed state;
// without one the set answers "not supported on this platform".
//
// Every call returns at once and answers `done` exactly once, from any
// thread; the work runs on threads of the service, which it stops and joins
// when it goes.
#pragma once

#include <cstdint>
#include <functional>

#include "support/json.h"
#include "support/result.h"

namespace zuvor::shell {

class Updater {
 public:
  using Done = std::function<void(Result<Json>)>;
  // A download's messages, in order: {"event": "Started", "data":
  // {"contentLength": n or null}}, {"event": "Progress", "data":
  // {"chunkLength": n}} for each chunk, {"event": "Finished"}.
  using Progress = std::function<void(Json message)>;

  virtual ~Updater() = default;
  // The offered update {rid, currentVersion, version, date, body, rawJson},
  // or null when there is none. `rid` names it in the calls below.
  virtual void check(Done done) = 0;
  // Downloads the offered update's package and verifies its signature;
  // answers null.
  virtual void download(std::uint32_t rid, Progress progress, Done done) = 0;
  // Installs the package `download` fetched; answers null.
  virtual void install(std::uint32_t rid, Done done) = 0;
  // Both, one after the other; answers null.
  virtual void download_and_install(std::uint32_t rid, Progress progress, Done done) = 0;
};

}  // namespace zuvor::shell
