#!/usr/bin/env bash
# The real program signed in, with storage on the S3 test server, driven on
# its real windows: a 10 s full-screen recording of a changing screen with
# the session's microphone (PulseAudio's 440 Hz sine), armed by its hotkey
# and started and stopped on the recorder controls. The stored object is an
# MP4 of 10 s ± 0.5 whose audio holds the sine; the backend got the
# extracted audio track and the keyframes; the post-capture panel shows,
# and its share button copies the share's link. Then the program is killed
# (SIGKILL) during a second recording and started again: the main window's
# banner offers the recording back, and its upload completes that
# recording's share.
#   recording_run.sh PROGRAM ARTIFACT_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2
mkdir -p "$artifacts"
log=$artifacts/recording_run.log
: >"$log"
# The recording's length, and how far the stored one may be from it.
readonly record_s=10
readonly tolerance_s=0.5
# The microphone: the session's sine source (scripts/session).
readonly sine_hz=440

start_signed_in "$program"
animate_desktop

# --- 1. a recording, stopped and uploaded -----------------------------------
bar=$(arm_recording)
start_recording "$bar"
# The recording runs once its draft share is seen (the capture started before
# the page asked for it): Stop is clicked the recording's length after that.
running=$EPOCHREALTIME
started=$(recording_started_at) || fail "no recording file in $recordings_dir"
recording_breadcrumb || fail "no breadcrumb of the running recording under $XDG_DATA_HOME"
clicked=$(stop_at "$bar" "$(awk -v s="$running" -v r="$record_s" 'BEGIN { printf "%.3f", s + r }')")
# When the recorder had stopped (its breadcrumb gone), polled closely: on a
# loaded machine the click takes a while to reach it, and the recording
# rightly runs until then.
deadline=$((SECONDS + upload_timeout_s))
while recording_breadcrumb; do
  ((SECONDS < deadline)) || fail "the recording did not stop within $upload_timeout_s s of the Stop click"
  sleep 0.05
done
ran=$(awk -v s="$started" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.3f", now - s }')
lag=$(awk -v c="$clicked" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.3f", now - c }')

panel=$(wait_role post-capture-hud "$upload_timeout_s")
import -window root "$artifacts/recording-panel.png" 2>/dev/null
waits_for "$upload_timeout_s" "completed recording" \
  bash -c "curl -sf '$backend/__fake/e2e/shares' | jq -e '.[] | select(.status == \"active\" and .contentType == \"video/mp4\")' >/dev/null"
share=$(shares | jq -c '[.[] | select(.status == "active" and .contentType == "video/mp4")] | first')
id=$(jq -r .id <<<"$share")
viewer=$(jq -r .viewerUrl <<<"$share")
curl -sf -o "$artifacts/recording.mp4" "$backend/__fake/e2e/object/$id" || fail "no object in storage for $id"

# An MP4 of the length recorded, with a video and an audio stream.
probe=$(ffprobe -v error -show_entries format=format_name,duration:stream=codec_type -of json "$artifacts/recording.mp4") ||
  fail "ffprobe cannot read the stored recording"
[[ $(jq -r .format.format_name <<<"$probe") == *mp4* ]] || fail "not an MP4: $(jq -c .format <<<"$probe")"
[[ $(jq -c '[.streams[].codec_type] | sort' <<<"$probe") == '["audio","video"]' ]] ||
  fail "streams: $(jq -c '[.streams[].codec_type]' <<<"$probe")"
duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$artifacts/recording.mp4")
# Not shorter than recorded; not longer than the recorder ran (from the
# start its file is named after to the stop seen: the recorded length, the
# start's and the click's ways to the recorder, a few tens of milliseconds
# on an idle machine).
awk -v d="$duration" -v r="$record_s" -v t="$tolerance_s" -v ran="$ran" 'BEGIN { exit !(d >= r - t && d <= ran + t) }' ||
  fail "the video lasts $duration s, not ${record_s} s ± $tolerance_s (the recorder ran $ran s, stopping $lag s after the click)"

# The sound is the microphone's sine: one second blocks, most of the power
# at its frequency, and well above silence.
read -r purity level < <(ffmpeg -v error -i "$artifacts/recording.mp4" -vn -f s16le -ac 1 -ar 8000 - | "$e2e_dir/tone.py" 8000 "$sine_hz")
awk -v p="$purity" -v l="$level" 'BEGIN { exit !(p > 0.8 && l > 0.01) }' ||
  fail "the audio is not the ${sine_hz} Hz sine: share $purity at ${sine_hz} Hz, RMS $level of full scale"

# The backend got the extracted audio track and, after the completion, the
# keyframes, neither of them empty.
attached() {
  shares | jq -e --arg id "$id" '.[] | select(.id == $id) | [.attachments[] | select(.bytes > 0) | .kind]
    | index("audio") != null and index("keyframes") != null' >/dev/null
}
waits_for "$upload_timeout_s" "audio track and keyframes of $id at the backend" attached
thumbnail_put() { requested "^PUT /api/shares/$id/thumbnail"; }
waits_for "$upload_timeout_s" "thumbnail of $id at the backend" thumbnail_put
kinds=$(shares | jq -c --arg id "$id" '[.[] | select(.id == $id) | .attachments[].kind] | unique')
# None of them held up the link: the share was complete (the link the panel
# shows) before the audio, the keyframes and the thumbnail arrived.
order=$(backend_requests | grep -E "^(PATCH|POST|PUT) /api/shares/$id/(complete|audio|keyframes|thumbnail)" | cut -d/ -f5 | cut -d'?' -f1)
[[ $(head -n 1 <<<"$order") == complete ]] || fail "the share's completion came after its follow-up work: $(tr '\n' ' ' <<<"$order")"

# The panel holds the share's link: its share button copies it.
printf 'nothing' | xclip -selection clipboard -i
copied() { [[ $(xclip -selection clipboard -o 2>/dev/null) == "$viewer" ]]; }
waits_for "$appear_timeout_s" "share button on the panel" click_share_on_panel "$panel"
waits_for 30 "link $viewer on the clipboard" copied
echo "recording $id: $duration s (the recorder ran $ran s, stopped $lag s after the click), sine share $purity, attachments $kinds, link $viewer"

# --- 2. a recording the program does not survive ----------------------------
bar=$(arm_recording)
start_recording "$bar"
# The recording's draft share, which its recovered upload completes.
draft=$(shares | jq -r '[.[] | select(.status == "draft")] | last | .id')
[[ $draft == share_* ]] || fail "no draft share for the second recording: $(shares)"
# Frames on disk: the recorder writes fragments as it goes.
fragment_written() {
  [[ -n $(find "$recordings_dir" -name '*.mp4' -size +64k 2>/dev/null) ]]
}
waits_for "$appear_timeout_s" "recording fragment in $recordings_dir" fragment_written
# The recording dot left of the state word blinks while the take runs: seen
# in its full red, then dimmed, then in full red again.
read -r _ _ bar_w _ <<<"$(geometry_of "$bar")"
dot_bright() {
  shot "$bar" "$home/dot.ppm" &&
    "$e2e_dir/find_color.py" "$home/dot.ppm" "$bar_button_colour" 24 30 0 0 $((bar_w / 2)) "$bar_header_px" >/dev/null
}
dot_dim() { ! dot_bright; }
waits_for 30 "the recording dot in full red" dot_bright
waits_for 30 "the recording dot dimmed" dot_dim
waits_for 30 "the recording dot in full red again" dot_bright
# Let it run a few seconds: a take worth offering back.
sleep 3
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=""

start_program "$program"
main=$(wait_role main)
# The banner at the top of the main window: "Recover previous recording",
# with its Upload button in the accent colour.
read -r _ _ mw _ <<<"$(geometry_of "$main")"
# banner_says TEXT: the banner's place at the top centre of the main window
# reads TEXT (OCR of a screenshot).
banner_says() {
  shot "$main" "$home/main.ppm" || return 1
  convert "$home/main.ppm" -crop "560x220+$(((mw - 560) / 2))+0" -resize 300% -colorspace gray "$home/banner.png" ||
    return 1
  [[ $(timeout 60 tesseract "$home/banner.png" - --psm 6 2>/dev/null) == *"$1"* ]]
}
waits_for "$appear_timeout_s" "recovery banner" banner_says 'Recover previous recording'
convert "$home/main.ppm" "$artifacts/recovery-banner.png"
click_colour "$main" f03f1c $(((mw - 560) / 2)) 0 $(((mw + 560) / 2)) 220 || fail "no Upload button on the banner"
recovered() { [[ $(shares | jq -r --arg id "$draft" '.[] | select(.id == $id) | .status') == active ]]; }
waits_for "$upload_timeout_s" "upload of the recovered recording into $draft" recovered
curl -sf -o "$artifacts/recovered.mp4" "$backend/__fake/e2e/object/$draft" ||
  fail "no object in storage for the recovered recording"
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$artifacts/recovered.mp4") ||
  fail "ffprobe cannot read the recovered recording"
awk -v d="$length" 'BEGIN { exit !(d >= 3) }' || fail "the recovered recording lasts $length s"
echo "recovered $draft: $length s"
