// Events from native code to the pages, and the progress reporting of a
// storage upload.
//
// Every event goes to every page of every window. A name holds only letters,
// digits and '-', '/', ':', '_'; a name with another character is refused and
// nothing is sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/invoke.h"
#include "support/json.h"
#include "support/result.h"

namespace zuvor::commands {

// The events native code sends, all to every page.
inline constexpr std::string_view kUploadProgressEvent = "zuvor:upload-progress";
inline constexpr std::string_view kCompressProgressEvent = "zuvor:compress-progress";
inline constexpr std::string_view kMainWindowVisibilityEvent = "zuvor:main-window-visibility";
inline constexpr std::string_view kRecorderControlsConfigureEvent = "zuvor:recorder-controls:configure";
inline constexpr std::string_view kRecorderControlsShownEvent = "zuvor:recorder-controls:shown";
inline constexpr std::string_view kRecorderControlsHiddenEvent = "zuvor:recorder-controls:hidden";
inline constexpr std::string_view kCamStateEvent = "zuvor:recorder:cam-state";
inline constexpr std::string_view kPostCaptureHudEvent = "zuvor:post-capture-hud";
inline constexpr std::string_view kOpenShareInMainEvent = "zuvor:open-share-in-main";
inline constexpr std::string_view kDiscardShareFromHudEvent = "zuvor:discard-share-from-hud";
inline constexpr std::string_view kDeeplinkEvent = "zuvor:deeplink";
inline constexpr std::string_view kQuitStopAndSaveEvent = "zuvor:quit-stop-and-save";
inline constexpr std::string_view kTrayOpenSettingsEvent = "tray:open-settings";
inline constexpr std::string_view kTrayOpenShortcutsEvent = "tray:open-shortcuts";
inline constexpr std::string_view kTraySignOutEvent = "tray:sign-out";
inline constexpr std::string_view kTranscriptChunkResultEvent = "transcript-chunk-bg-result";
// The events of the camera overlay's page that native code listens to.
inline constexpr std::string_view kCameraStreamReadyEvent = "zuvor:camera-overlay:stream-ready";
inline constexpr std::string_view kCameraStreamErrorEvent = "zuvor:camera-overlay:stream-error";

// A payload built from a key-value map: its keys in ascending byte order
// ("body" before "chunkId", "previewUrl" before "requestId").
Json key_value_payload(std::initializer_list<std::pair<std::string, Json>> entries);

// The script that hands a capture action to the main window's page:
// window.__zuvorHotkeyCapture && window.__zuvorHotkeyCapture("<id>"), the id
// as a JSON string literal.
std::string capture_dispatch_script(std::string_view action_id);

// The script run in the camera overlay's page before it is hidden: it tells
// the page, stops every track of every video element's stream and clears
// their sources, each step guarded so that a failure does not stop the next.
std::string_view camera_overlay_teardown_script();

bool is_valid_event_name(std::string_view name);

// Sends to all pages through the shell's sink. Callable from any thread; the
// order of two events sent by one thread is kept.
class Events {
 public:
  explicit Events(shell::EventSink& sink) : sink_(sink) {}

  // "emit <name>: invalid event name" when the name is refused.
  Status emit(std::string_view name, const Json& payload) const;

  // The shell's sink, for operations below this layer that send their own
  // fixed events.
  shell::EventSink& sink() const { return sink_; }

 private:
  shell::EventSink& sink_;
};

// The payload of "zuvor:upload-progress".
struct UploadProgressPayload {
  std::uint64_t uploaded = 0;
  std::uint64_t total = 0;
  std::optional<std::string> temp_id;
};
// {"uploaded":…,"total":…,"temp_id":… or null}
Json to_json(const UploadProgressPayload& payload);

// The progress of one upload across all of its requests: a high-water mark of
// the bytes sent, so that `uploaded` never goes down, also after a retry that
// starts again from an earlier offset.
class UploadProgress {
 public:
  using Clock = std::chrono::steady_clock;
  using Send = std::function<void(const UploadProgressPayload&)>;

  // Between two events of one request's body, at least this long passes:
  // often enough for a smooth progress bar, rarely enough that a fast
  // upload does not flood every page with events.
  static constexpr std::chrono::milliseconds kInterval_ms{150};

  UploadProgress(std::uint64_t total, std::optional<std::string> temp_id, Send send);
  // Sends through "zuvor:upload-progress"; a failed send is ignored.
  UploadProgress(std::uint64_t total, std::optional<std::string> temp_id, const Events& events);

  // The event before the first byte: `uploaded` 0.
  void started();
  // The event after the storage answered with an HTTP status: `uploaded`
  // equal to the total. Not sent for a failure without an answer.
  void answered();

  // Counts one request's body, from the file offset where that body begins.
  class Reader {
   public:
    // Reads into the buffer: the number of bytes read, 0 at the end, or an
    // error text.
    using Source = std::function<Result<std::size_t>(std::uint8_t* buffer, std::size_t capacity)>;

    // Fails with "upload cancelled" once `cancel` is set, before reading.
    Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity);

   private:
    friend class UploadProgress;
    Reader(UploadProgress& progress, std::uint64_t start_offset, Source source,
           std::shared_ptr<const std::atomic<bool>> cancel, std::function<Clock::time_point()> now);

    UploadProgress& progress_;
    std::uint64_t count_;
    Source source_;
    std::shared_ptr<const std::atomic<bool>> cancel_;
    std::function<Clock::time_point()> now_;
    Clock::time_point timer_;
  };

  // `now` is the clock the throttle reads (tests give their own).
  Reader reader(std::uint64_t start_offset, Reader::Source source, std::shared_ptr<const std::atomic<bool>> cancel,
                std::function<Clock::time_point()> now = Clock::now);

  std::uint64_t high_water() const { return high_water_.load(); }

 private:
  void raise_and_send(std::uint64_t count);

  std::uint64_t total_;
  std::optional<std::string> temp_id_;
  Send send_;
  std::atomic<std::uint64_t> high_water_{0};
};

}  // namespace zuvor::commands
