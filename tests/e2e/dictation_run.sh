#!/usr/bin/env bash
# The real program signed in, dictating into a review dialog: a text on the
# clipboard taken in by the "From Clipboard" hotkey opens the import
# dialog; the description's microphone button records the session's
# microphone (PulseAudio's 440 Hz sine) for a few seconds and is pressed
# again. What the backend receives for transcription is a WAV file whose
# strongest frequency is 440 Hz, its answer lands in the description after
# the described text, and Save makes a share with that description.
#   dictation_run.sh PROGRAM ARTIFACT_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2
mkdir -p "$artifacts"
log=$artifacts/dictation_run.log
: >"$log"
# The microphone: the session's sine source (scripts/session).
readonly sine_hz=440
# How long the run dictates. The session's sine source hands over its sound
# two seconds at a time: this holds at least one whole block.
readonly dictate_s=4
# The recording button while it records (--accent), and the dialog's Save
# (review-dialogs.css).
readonly recording_colour=f03f1c
readonly save_colour=1d6b45

# The "From Clipboard" hotkey, on the session's own display.
cat >"$config_dir/hotkeys.json" <<'JSON'
[{"leaf_id":"clipboard.create","mods":["Super","Shift"],"code":"Digit3","enabled":true}]
JSON

start_signed_in "$program"
# With an OpenAI key the dialog describes the text and offers dictation.
curl -sf -X POST "$backend/__fake/e2e/openai-key" | jq -e .ok >/dev/null || fail "the backend took no OpenAI key"

# The clipboard holds a short Markdown note, served for as long as the run.
printf '# Release plan\n\nShip the recorder.\n' >"$home/clipboard.md"
xclip -quiet -selection clipboard -i "$home/clipboard.md" >/dev/null 2>&1 &
program_pids+=($!)

type_clipboard_hotkey "import dialog"
save_ready() {
  shot "$main" "$home/main.ppm" && "$e2e_dir/find_color.py" "$home/main.ppm" "$save_colour" 24 200 0 0 100000 100000 >/dev/null
}
waits_for "$appear_timeout_s" "the import dialog's Save button" save_ready
timeout 20 xdotool windowactivate --sync "$main" 2>/dev/null || timeout 20 xdotool windowfocus --sync "$main"
import -window "$main" "$artifacts/dictation-dialog.png"

# From the end of the page backwards: Save, Discard, then the description's
# microphone button, pressed with the space bar.
xdotool key shift+Tab shift+Tab shift+Tab space
box=""
recording_shows() {
  shot "$main" "$home/main.ppm" &&
    box=$("$e2e_dir/find_color.py" "$home/main.ppm" "$recording_colour" 24 200 0 0 100000 100000)
}
waits_for "$appear_timeout_s" "the microphone button recording" recording_shows
import -window "$main" "$artifacts/dictation-recording.png"

# The take's length is what is waited for here; then the button, red while
# it records, is clicked as a user stops.
sleep "$dictate_s"
read -r x y w h _ <<<"$box"
xdotool mousemove --window "$main" $((x + w / 2)) $((y + h / 2)) click 1
# The pointer leaves the button (its tooltip would cover Save).
xdotool mousemove --window "$main" 10 $((y + h / 2))

waits_for "$upload_timeout_s" "transcription request" requested '^POST /api/transcribe-audio$'
sent=$(curl -sf "$backend/__fake/e2e/transcriptions" | jq -c '.[0]')
[[ $(jq -r .contentType <<<"$sent") == audio/wav ]] || fail "the transcription request carried $sent, not audio/wav"
curl -sf -o "$artifacts/dictation.wav" "$backend/__fake/e2e/transcription/0" || fail "no recording at the backend"
check_tone_wav "$artifacts/dictation.wav" "the dictated WAV"

# The backend's text after the described one, once the button's spinner
# has stopped (the window's pixels stay as they are); Save keeps it on the
# share.
settled() {
  local before after
  before=$(import -window "$main" rgb:- 2>/dev/null | sha256sum)
  sleep 0.5
  after=$(import -window "$main" rgb:- 2>/dev/null | sha256sum)
  [[ $before == "$after" ]]
}
waits_for "$appear_timeout_s" "the transcription in the dialog" settled
import -window "$main" "$artifacts/dictation-transcribed.png"
click_colour "$main" "$save_colour" 0 0 100000 100000 || fail "no Save button to click"
described() {
  shares | jq -e '.[] | select(.contentType == "text/markdown" and .description == "Described description dictated words")' >/dev/null
}
waits_for "$upload_timeout_s" "share with the dictated description ($(shares | jq -c '[.[] | {contentType, title, description}]'))" described

echo "dictation: $info; share described \"Described description dictated words\""
