#!/usr/bin/env bash
# The real program signed in, a voice note on a screenshot: a picture on the
# clipboard taken in by the "From Clipboard" hotkey opens the screenshot
# dialog; "Add voice note" opens the voice note recorder, which records the
# session's microphone (PulseAudio's 440 Hz sine) for a few seconds, is
# stopped, listened back and attached; Save makes the share. What the
# backend receives as the share's voice note is a WAV file whose strongest
# frequency is 440 Hz.
#   voice_note_run.sh PROGRAM ARTIFACT_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2
mkdir -p "$artifacts"
log=$artifacts/voice_note_run.log
: >"$log"
# The microphone: the session's sine source (scripts/session).
readonly sine_hz=440
# How long the note records. The session's sine source hands over its sound
# two seconds at a time: this holds at least one whole block.
readonly record_s=4
# The dialog's Save (review-dialogs.css); the voice note recorder's box
# (the colour of the dialog's form card too, which is wider: 720 px and its
# padding in the main window against the recorder's 420 and its padding,
# 456 in all, and dimmed while the recorder shows) and the fill of its
# buttons and of the dialog's other plain ones.
readonly save_colour=1d6b45
readonly voice_box_colour=151820 voice_box_widest_px=500
readonly button_colour=1d212a

# The "From Clipboard" hotkey, on the session's own display.
cat >"$config_dir/hotkeys.json" <<'JSON'
[{"leaf_id":"clipboard.create","mods":["Super","Shift"],"code":"Digit3","enabled":true}]
JSON

start_signed_in "$program"

# The clipboard holds a picture, served for as long as the run.
convert -size 320x200 gradient:'#3366cc-#cc6633' "png:$home/clipboard.png" || fail "no picture for the clipboard"
xclip -quiet -selection clipboard -t image/png -i "$home/clipboard.png" >/dev/null 2>&1 &
program_pids+=($!)

type_clipboard_hotkey "screenshot dialog"
save=""
save_ready() {
  shot "$main" "$home/main.ppm" &&
    save=$("$e2e_dir/find_color.py" "$home/main.ppm" "$save_colour" 24 200 0 0 100000 100000)
}
waits_for "$appear_timeout_s" "the screenshot dialog's Save button" save_ready
timeout 20 xdotool windowactivate --sync "$main" 2>/dev/null || timeout 20 xdotool windowfocus --sync "$main"
import -window "$main" "$artifacts/voice-note-dialog.png"

# "Add voice note" begins the row that Save ends: the plain button left of
# it on the same line (Discard, between them, is red).
read -r sx sy _ sh _ <<<"$save"
shot "$main" "$home/main.ppm"
add=$("$e2e_dir/button_row.py" "$home/main.ppm" "$button_colour" 2 0 "$sy" "$sx" $((sy + sh)) | head -n 1) ||
  fail "no \"Add voice note\" button beside Save"
read -r x y w h <<<"$add"
xdotool mousemove --window "$main" $((x + w / 2)) $((y + h / 2)) click 1

# The voice note recorder as it shows: its box ("X Y WIDTH HEIGHT") and the
# buttons of its row, one "X Y WIDTH HEIGHT" line each (a disabled button
# is dimmed and not among them).
voice_box="" voice_buttons=""
look_at_voice_note() {
  shot "$main" "$home/main.ppm" || return 1
  voice_box=$("$e2e_dir/find_color.py" "$home/main.ppm" "$voice_box_colour" 1 5000 0 0 100000 100000) || return 1
  local bx by bw bh
  read -r bx by bw bh _ <<<"$voice_box"
  ((bw <= voice_box_widest_px)) || return 1
  voice_buttons=$("$e2e_dir/button_row.py" "$home/main.ppm" "$button_colour" 2 "$bx" "$by" $((bx + bw)) $((by + bh)))
}
# press_voice_button N: clicks the N-th of the recorder's buttons (from 1).
press_voice_button() {
  read -r x y w h <<<"$(sed -n "${1}p" <<<"$voice_buttons")"
  xdotool mousemove --window "$main" $((x + w / 2)) $((y + h / 2)) click 1
}
buttons_shown() { look_at_voice_note && (($(wc -l <<<"$voice_buttons") == $1)); }

# Idle: "● Start recording", "Cancel".
waits_for "$appear_timeout_s" "the voice note recorder" buttons_shown 2
import -window "$main" "$artifacts/voice-note-idle.png"
press_voice_button 1
# Recording: "⏸ Pause", "■ Stop", "Discard", over the running clock.
waits_for "$appear_timeout_s" "the voice note recording" buttons_shown 3
recording_buttons=$voice_buttons
import -window "$main" "$artifacts/voice-note-recording.png"
# The take's length is what is waited for here.
sleep "$record_s"
buttons_shown 3 || fail "the voice note stopped recording by itself"
press_voice_button 2
# Listening back: "Listen back before attaching.", a player, and "Discard",
# "↺ Re-record", "✓ Attach": three buttons again, not those of the
# recording (while it stops, two of those are dimmed).
reviewing() { buttons_shown 3 && [[ $voice_buttons != "$recording_buttons" ]]; }
waits_for "$appear_timeout_s" "the voice note to listen back to" reviewing
import -window "$main" "$artifacts/voice-note-review.png"
press_voice_button 3
voice_closed() { ! look_at_voice_note; }
waits_for "$appear_timeout_s" "the voice note recorder closed" voice_closed
import -window "$main" "$artifacts/voice-note-attached.png"

click_colour "$main" "$save_colour" 0 0 100000 100000 || fail "no Save button to click"
waits_for "$upload_timeout_s" "the voice note at the backend" requested '^POST /api/shares/[^/]+/voice'
sent=$(curl -sf "$backend/__fake/e2e/voices" | jq -c '.[0]')
[[ $(jq -r .contentType <<<"$sent") == audio/wav ]] || fail "the voice note came as $sent, not audio/wav"
curl -sf -o "$artifacts/voice-note.wav" "$backend/__fake/e2e/voice/0" || fail "no voice note at the backend"
share_id=$(jq -r .shareId <<<"$sent")
# The voice note may reach the backend before the picture's completion does
# (the two go on their own ways after Save): its share is a picture share,
# made active once its upload completes.
picture_share() {
  shares | jq -e --arg id "$share_id" '.[] | select(.id == $id and (.contentType | startswith("image/")))' >/dev/null
}
picture_share ||
  fail "the voice note went to $share_id, which is no picture share: $(shares | jq -c '[.[] | {id, status, contentType}]')"
completed() {
  shares | jq -e --arg id "$share_id" '.[] | select(.id == $id and .status == "active")' >/dev/null
}
waits_for "$upload_timeout_s" "the voice note's picture share completed" completed
check_tone_wav "$artifacts/voice-note.wav" "the voice note"
duration=$(jq -r .durationMs <<<"$sent")
((duration >= 1000)) || fail "the voice note was sent with a duration of $duration ms"

echo "voice note: $info; ${duration} ms on share $share_id"
