/*
 * Keeps the tray's record and drives the icon and menu from it. Most setters go through
 * change_and_rebuild, which edits the record under the lock and hands a numbered snapshot to
 * rebuild_tray_menu once the lock is free. A recording adds a blink thread that swaps the icon and
 * refreshes the menu now and then; the generation counter tells it when a later start or end has
 * replaced it. The icon object belongs to the main thread, so set_tray_icon posts the change when
 * called from elsewhere.
 */
#include "tray/tray_state.h"

#include <iostream>

#include "tray/host.h"
#include "tray/menu.h"
#include "tray/tray_icons.h"

namespace zuvor::tray {
namespace {

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Whether the UTF-8 text holds a character that is not white space.
bool has_visible_character(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length, and the mask keeps its payload bits. For E2 80 83
    // the length is 3 and the mask 0x0F, so c goes 0x2, 0x80, 0x2003, which is white space. A
    // sequence cut off by the end of the text is judged on the bytes that are there.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_unicode_whitespace(c)) return true;
    i += length;
  }
  return false;
}

// The frame of every setter: the change under the lock (a poisoned lock is
// taken over: the record is whole whatever a failed holder did), then the
// rebuild from the snapshot after the lock is released.
template <class Change>
void change_and_rebuild(Host& host, Change&& change) {
  auto* state = host.state<TrayState>();
  if (state == nullptr) return;
  TraySnapshot snapshot;
  {
    auto guard = state->data.recover();
    change(guard->record);
    snapshot = snapshot_tray_state(*guard);
  }
  rebuild_tray_menu(host, snapshot);
}

void blink(Host& host, std::uint64_t generation, const std::stop_token& stop) {
  for (std::uint64_t n = 0;; ++n) {
    auto* state = host.state<TrayState>();
    if (state == nullptr || !state->blink_wait(stop)) return;
    // Tested after the wait, so a thread whose recording was ended or restarted meanwhile leaves
    // without touching the icon.
    if (state->generation.load() != generation) return;
    // The first swap goes to the idle image because set_tray_recording has already put up the
    // recording one.
    if (!set_tray_icon(host, n % 2 == 0 ? idle_icon_png() : recording_icon_png())) return;
    if ((n + 1) % kBlinkTicksPerMenuRefresh == 0) refresh_tray_menu(host);
  }
}

}  // namespace

std::span<const std::uint8_t> idle_icon_png() { return detail::kIdleIconPng; }
std::span<const std::uint8_t> recording_icon_png() { return detail::kRecordingIconPng; }

TrayState::TrayState() : now_ms(now_unix_ms) {
  blink_wait = [](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is constantly false, so a spurious wake-up goes back to waiting and only the
    // timeout or a stop request ends the wait.
    wake.wait_for(lock, stop, kBlinkInterval_ms, [] { return false; });
    return !stop.stop_requested();
  };
}

// The thread is joined before the members go, because blink reads generation, blink_wait and
// icon_exists through this object.
TrayState::~TrayState() { stop_blink(); }

void TrayState::start_blink(std::function<void(std::stop_token)> body) {
  // Held through the join, so that concurrent callers cannot mix stopping and starting. The body
  // must not call start_blink or stop_blink itself: it would wait for its own end.
  std::lock_guard<std::mutex> lock(blink_mutex_);
  blink_ = OwnedThread<>();  // stops and joins the one before
  blink_ = OwnedThread<>(std::move(body));
}

void TrayState::stop_blink() {
  std::lock_guard<std::mutex> lock(blink_mutex_);
  blink_ = OwnedThread<>();
}

TraySnapshot snapshot_tray_state(TrayState::Guarded& guarded) {
  // The first snapshot gets number 1, above the initial installed_sequence of 0.
  return TraySnapshot{guarded.record, guarded.next_sequence++};
}

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string derived_zuvo_label(const std::string& url) {
  std::size_t end = url.size();
  while (end > 0) {
    // Searches backwards and skips empty pieces. For "a/b/" the first slash found is at 3 with
    // nothing behind it, so end becomes 3; the next is at 1 and the result is "Zuvo b". The loop
    // condition keeps end - 1 from wrapping, and a text of slashes alone falls through to "Zuvo".
    std::size_t slash = url.rfind('/', end - 1);
    std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (begin < end) return "Zuvo " + url.substr(begin, end - begin);
    if (slash == std::string::npos) break;
    end = slash;
  }
  return "Zuvo";
}

void tray_record_zuvo(Host& host, const std::string& url, const std::optional<std::string>& label) {
  if (url.empty() || host.state<TrayState>() == nullptr) return;
  const std::string shown = label && has_visible_character(*label) ? *label : derived_zuvo_label(url);
  change_and_rebuild(host, [&](TrayRecord& r) {
    // Erasing before inserting keeps urls unique and moves a repeated share to the front:
    // recording c again in a, b, c, d, e gives c, a, b, d, e. A new f would push e out.
    std::erase_if(r.recent, [&](const RecentZuvo& z) { return z.url == url; });
    r.recent.insert(r.recent.begin(), RecentZuvo{url, shown});
    if (r.recent.size() > kMaxRecent) r.recent.resize(kMaxRecent);
    r.last = RecentZuvo{url, shown};
    r.uploading = false;
  });
}

void tray_forget_zuvo(Host& host, const std::string& url) {
  if (url.empty() || host.state<TrayState>() == nullptr) return;
  change_and_rebuild(host, [&](TrayRecord& r) {
    std::erase_if(r.recent, [&](const RecentZuvo& z) { return z.url == url; });
    if (r.last && r.last->url == url) {
      // Runs after the erase, so the front entry is the newest share that remains; with none left,
      // last becomes absent.
      r.last = r.recent.empty() ? std::nullopt : std::optional<RecentZuvo>(r.recent.front());
    }
  });
}

void set_auth_state(Host& host, bool signed_in) {
  change_and_rebuild(host, [&](TrayRecord& r) {
    r.signed_in = signed_in;
    // Signing out clears these in the same locked change, so the snapshot taken with it is already
    // free of the former shares. main_visible does not depend on the sign-in and stays.
    if (!signed_in) {
      r.recording_kind.reset();
      r.uploading = false;
      r.last.reset();
      r.recent.clear();
    }
  });
}

void tray_set_uploading(Host& host, bool uploading) {
  change_and_rebuild(host, [&](TrayRecord& r) { r.uploading = uploading; });
}

void tray_set_window_visible(Host& host, bool visible) {
  auto* state = host.state<TrayState>();
  if (state == nullptr) return;
  {
    auto guard = state->data.recover();
    // An unchanged value costs no rebuild. The block ends before refresh_tray_menu because that
    // takes the same lock.
    if (guard->record.main_visible == visible) return;
    guard->record.main_visible = visible;
  }
  refresh_tray_menu(host);
}

void set_recording_state(Host& host, bool recording, const std::optional<std::string>& kind) {
  if (recording) return set_tray_recording(host, kind.value_or("Screen"));
  set_tray_recording(host, std::nullopt);
}

void set_tray_recording(Host& host, const std::optional<std::string>& kind) {
  auto* state = host.state<TrayState>();
  if (state == nullptr) return;
  // Moved on before the icon or the thread is touched, so an earlier blink thread finds its value
  // outdated at its next check.
  const std::uint64_t generation = ++state->generation;
  if (kind) {
    (void)set_tray_icon(host, recording_icon_png());
    try {
      state->start_blink([&host, generation](std::stop_token stop) { blink(host, generation, stop); });
    } catch (const std::system_error& e) {
      // The icon stays red without blinking; the state below still changes.
      std::cerr << "[tray] could not start the recording indicator: " << e.what() << "\n";
    }
  } else {
    state->stop_blink();
    (void)set_tray_icon(host, idle_icon_png());
  }
  const std::uint64_t now = state->now_ms();
  change_and_rebuild(host, [&](TrayRecord& r) {
    if (kind) {
      r.recording_started_ms = now;
      r.uploading = false;
    }
    r.recording_kind = kind;
  });
}

bool tray_is_recording(Host& host) {
  auto* state = host.state<TrayState>();
  if (state == nullptr) return false;
  // Unlike the setters, this does not take over a poisoned lock; it answers false.
  auto guard = state->data.lock();
  if (!guard) return false;
  return (*guard)->record.recording_kind.has_value();
}

void refresh_tray_menu(Host& host) {
  auto* state = host.state<TrayState>();
  if (state == nullptr) return;
  TraySnapshot snapshot;
  {
    auto guard = state->data.recover();
    snapshot = snapshot_tray_state(*guard);
  }
  rebuild_tray_menu(host, snapshot);
}

bool set_tray_icon(Host& host, std::span<const std::uint8_t> png) {
  auto* state = host.state<TrayState>();
  if (state == nullptr || !state->icon_exists.load()) return false;
  // The bytes are copied because a posted call can run after the caller's span is gone. The icon
  // is tested again inside, since shutdown_tray may have dropped it in between. A true result
  // therefore means the change was handed over, not that the image was accepted.
  auto apply = [state, bytes = std::vector<std::uint8_t>(png.begin(), png.end())] {
    if (state->icon) (void)state->icon->set_image_png(bytes);
  };
  if (host.main_thread().is_current()) {
    apply();
  } else if (!host.main_thread().post(apply)) {
    // The loop no longer runs: the icon is as good as gone.
    return false;
  }
  return true;
}

void shutdown_tray(Host& host) {
  auto* state = host.state<TrayState>();
  if (state == nullptr) return;
  // Cleared first so that the blink thread's next set_tray_icon fails and ends it; the icon is
  // dropped only after the thread is joined.
  state->icon_exists.store(false);
  state->stop_blink();
  state->icon.reset();
}

}  // namespace zuvor::tray
