// One running program per user: the first launch claims a Unix socket in the
// user's runtime folder and listens on it; every later launch connects,
// hands over its argument list and working folder, waits for the running
// program to take them and ends.
//
// The claim is a lock (flock) on a file beside the socket, held for as long
// as the program runs: the kernel drops it when the process dies, so a
// socket left behind by a crashed instance is recognised as stale (its lock
// is free) and replaced. Only peers of the same user id are served
// (SO_PEERCRED); the socket is mode 0600 in a folder of mode 0700.
//
// Wire form of a launch: a 4-byte big-endian length, then a JSON object
// {"args": [...], "cwd": "..."}; the running program answers one byte "k"
// once the launch is handed to its handler.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/owned_thread.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace zuvor::platform::instance {

struct Launch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// Called on the listener thread for every launch a peer handed over.
using LaunchHandler = std::function<void(Launch)>;
// Whether a peer with this user id may hand over a launch. The default
// admits only the program's own effective user id.
using PeerCheck = std::function<bool(uid_t peer)>;

// The largest launch message accepted: argument lists are a few hundred
// bytes; 1 MiB keeps a hostile peer from making the program allocate more.
inline constexpr std::uint32_t kMaxLaunchMessage_bytes = 1u << 20;
// How long the running program waits for a connected peer's message: a
// launching process writes it at once, so only a stuck or hostile peer
// takes longer, and it must not hold up the next launch for long.
inline constexpr std::chrono::milliseconds kPeerMessageTimeout_ms{2000};
// How long a second launch waits for the running program to take its
// launch: the running program may still be starting its shell (GTK and the
// web context take a few seconds on a loaded machine) before it serves.
inline constexpr std::chrono::milliseconds kForwardTimeout_ms{30000};

// The listening socket of the running program, and its lock. Destroying it
// (or release()) stops the listener, removes the socket and frees the lock,
// so that a new instance started afterwards claims it at once.
class Primary {
 public:
  Primary(std::filesystem::path socket_path, UniqueFd lock, UniqueFd listener);
  ~Primary();
  Primary(const Primary&) = delete;
  Primary& operator=(const Primary&) = delete;

  // Starts serving launches. Until then peers wait in the socket's backlog.
  // Call once.
  Status serve(LaunchHandler handler, PeerCheck check = {});
  // Stops serving and frees the claim now (before the program starts itself
  // again). Idempotent.
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  void run(const std::stop_token& stop, const LaunchHandler& handler, const PeerCheck& check);

  std::filesystem::path socket_path_;
  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  OwnedThread<> thread_;
};

// The launch went to the program already running.
struct Forwarded {};

using Claim = std::variant<std::unique_ptr<Primary>, Forwarded>;

// Claims the socket at `socket_path` (its folder must exist), or hands
// `self` to the instance that holds it. Errors "single instance: <detail>"
// (the folder cannot be used, the running instance refused or did not
// answer); callers then run on their own.
Result<Claim> claim(const std::filesystem::path& socket_path, const Launch& self);

// "$XDG_RUNTIME_DIR/<identifier>/instance.sock"; the folder is created mode
// 0700, and one that exists is used only when it belongs to this user and
// no one else may enter it. Error when XDG_RUNTIME_DIR is not set.
Result<std::filesystem::path> default_socket_path(const std::string& identifier);

// The user id of the peer of a connected Unix socket.
Result<uid_t> peer_uid(int fd);

}  // namespace zuvor::platform::instance
