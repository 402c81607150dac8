// What the tray shows: the signed-in state, the recent shares, a running
// recording or upload and the main window's visibility, as the pages report
// them; and the recording indicator, a thread that makes the icon blink
// while a recording is shown.
//
// Every change ends the same way: a snapshot is taken under the lock, the
// lock is released, and the whole menu is rebuilt from the snapshot. Each
// snapshot carries a sequence number, and the menu of an older snapshot
// never replaces a newer one, however the rebuilds of different threads
// interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/tray/status_icon.h"
#include "support/owned_thread.h"
#include "support/poison.h"

namespace zuvor::tray {

class Host;

struct RecentZuvo {
  std::string url;    // the share's viewer URL as the page sent it; the key
  std::string label;  // what the menu shows

  bool operator==(const RecentZuvo&) const = default;
};

struct TrayRecord {
  std::vector<RecentZuvo> recent;  // newest first, at most kMaxRecent, urls unique
  std::optional<std::string> recording_kind;
  std::optional<RecentZuvo> last;  // always recent's first entry, absent when recent is empty
  std::uint64_t recording_started_ms = 0;
  bool signed_in = false;
  bool uploading = false;
  bool main_visible = false;

  bool operator==(const TrayRecord&) const = default;
};

struct TraySnapshot {
  TrayRecord record;
  // Taken under the lock with the record: later snapshots have larger ones.
  std::uint64_t sequence = 0;
};

inline constexpr std::size_t kMaxRecent = 5;
// The icon swaps this often while a recording is shown...
inline constexpr std::chrono::milliseconds kBlinkInterval_ms{700};
// ...and every this many swaps (4.9 s) the menu is rebuilt, which moves the
// elapsed time in its stop item on.
inline constexpr std::uint64_t kBlinkTicksPerMenuRefresh = 7;

// The two images of the icon, 44x44 RGBA PNG.
std::span<const std::uint8_t> idle_icon_png();
std::span<const std::uint8_t> recording_icon_png();

// Managed state, made by the tray's set-up before the icon exists.
class TrayState {
 public:
  // Waits one blink interval; false when the thread is to end instead.
  using BlinkWait = std::function<bool(std::stop_token)>;

  TrayState();
  ~TrayState();

  struct Guarded {
    TrayRecord record;
    std::uint64_t next_sequence = 1;
  };
  PoisonMutex<Guarded> data;
  // Moved on by every recording start and end; a blink thread ends once it
  // no longer holds its own value. Outside the lock.
  std::atomic<std::uint64_t> generation{0};

  // Wall-clock milliseconds since the epoch (0 before it); tests set their
  // own clock and blink wait before the first use.
  std::function<std::uint64_t()> now_ms;
  BlinkWait blink_wait;

  // The icon "main". Main thread only, except icon_exists.
  std::unique_ptr<platform::tray::StatusIcon> icon;
  std::atomic<bool> icon_exists{false};
  std::uint64_t installed_sequence = 0;  // main thread

  // One blink thread at a time: a new one is started only after the one
  // before has been stopped and joined.
  void start_blink(std::function<void(std::stop_token)> body);
  void stop_blink();

 private:
  std::mutex blink_mutex_;
  OwnedThread<> blink_;  // guarded by blink_mutex_
};

// The snapshot of a record the caller holds locked: a copy, and the next
// sequence number.
TraySnapshot snapshot_tray_state(TrayState::Guarded& guarded);

std::uint64_t now_unix_ms();

// The commands' bodies and the operations of the application core. Each
// does nothing when TrayState is not managed.
void tray_record_zuvo(Host& host, const std::string& url, const std::optional<std::string>& label);
void tray_forget_zuvo(Host& host, const std::string& url);
void set_auth_state(Host& host, bool signed_in);
void tray_set_uploading(Host& host, bool uploading);
void tray_set_window_visible(Host& host, bool visible);
void set_recording_state(Host& host, bool recording, const std::optional<std::string>& kind);
void set_tray_recording(Host& host, const std::optional<std::string>& kind);
bool tray_is_recording(Host& host);
void refresh_tray_menu(Host& host);
// False when the icon "main" does not exist; the change itself happens on
// the main thread, and bytes that are not an image change nothing.
bool set_tray_icon(Host& host, std::span<const std::uint8_t> png);

// The label of a share without one: "Zuvo " and the last non-empty piece of
// the URL between slashes, or "Zuvo".
std::string derived_zuvo_label(const std::string& url);

// Ends the blink thread and drops the icon (main thread, at exit).
void shutdown_tray(Host& host);

}  // namespace zuvor::tray
