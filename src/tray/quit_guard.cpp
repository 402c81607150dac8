/*
 * Decides what a request to quit leads to: a dialog while something is recording or uploading,
 * host.spawn_quit_anyway while only saves are in flight, otherwise an exit request with code 0.
 * The order of the tests matters, since a recording or upload brings up the dialog even when saves
 * are pending too.
 */
#include "audio_only/recorder.h"
#include "tray/events.h"
#include "tray/host.h"
#include "tray/tray_state.h"
#include "video/recorder.h"
#include "video/records.h"

namespace zuvor::tray {

RecordingFacts current_recording_facts() {
  RecordingFacts facts;
  facts.video_recording = video::is_video_recording();
  // Only asked when no screen recording runs.
  facts.audio_only_recording = !facts.video_recording && audio_only::is_audio_only_recording();
  facts.saves_in_flight = video::saves_in_flight.load();
  return facts;
}

bool quit_guard(Host& host) { return quit_guard(host, current_recording_facts()); }

bool quit_guard(Host& host, const RecordingFacts& facts) {
  const bool recording = facts.video_recording || facts.audio_only_recording;
  bool uploading = false;
  if (auto* state = host.state<TrayState>()) {
    // A poisoned lock counts as no upload: it must never block a quit.
    if (auto guard = state->data.lock()) uploading = (*guard)->record.uploading;
  }
  if (recording || uploading) {
    platform::desktop::MessageBox box;
    box.title = kQuitDialogTitle;
    // With a recording and an upload at once, the recording text wins and the answer handler gets
    // recording as true.
    box.message = recording ? kQuitRecordingMessage : kQuitUploadMessage;
    box.buttons = {kStopAndSave, kQuitAnyway, kCancel};
    host.show_message_box(
        box, [&host, recording](const std::string& label) { host.handle_quit_dialog_answer(label, recording); });
    return true;
  }
  if (facts.saves_in_flight != 0) {
    host.spawn_quit_anyway();
    return true;
  }
  host.request_exit(0);
  return true;
}

}  // namespace zuvor::tray
