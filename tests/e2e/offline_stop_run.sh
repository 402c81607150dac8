#!/usr/bin/env bash
# The real program signed in, with storage on the S3 test server: a
# full-screen recording started on the recorder controls, then the backend
# stand-in goes off the network (its port refuses connections) and Stop is
# clicked. The recorder stops and keeps the file, the main window shows the
# offline screen; once the backend is back on the same port the page's next
# health check finds it and the recording uploads into the draft share it
# started with: the stored object is an MP4 as long as the recording ran,
# with its video and audio.
#   offline_stop_run.sh PROGRAM ARTIFACT_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2
mkdir -p "$artifacts"
log=$artifacts/offline_stop_run.log
: >"$log"
# How long the recording runs before the backend goes away, and how far the
# stored one may be from the time the recorder ran.
readonly record_s=4
readonly tolerance_s=0.5

start_signed_in "$program"
animate_desktop

bar=$(arm_recording)
start_recording "$bar"
draft=$(shares | jq -r '[.[] | select(.status == "draft")] | last | .id')
[[ $draft == share_* ]] || fail "no draft share for the recording: $(shares)"
started=$(recording_started_at) || fail "no recording file in $recordings_dir"
sleep "$record_s"

pause_backend
refused() { ! curl -s -o /dev/null --max-time 2 "$backend/healthz"; }
waits_for "$appear_timeout_s" "refused connections to the paused backend" refused

clicked=$(stop_at "$bar" "$EPOCHREALTIME")
deadline=$((SECONDS + upload_timeout_s))
while recording_breadcrumb; do
  ((SECONDS < deadline)) || fail "the recording did not stop within $upload_timeout_s s of the Stop click"
  sleep 0.05
done
ran=$(awk -v s="$started" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.3f", now - s }')
[[ -n $(find "$recordings_dir" -name '*.mp4' -size +16k 2>/dev/null) ]] ||
  fail "no recording kept in $recordings_dir after the Stop"

# The main window says the backend is out of reach (OCR of its screenshot).
main=$(wait_role main)
main_says() {
  shot "$main" "$home/main.ppm" || return 1
  convert "$home/main.ppm" -resize 200% -colorspace gray "$home/main.png" || return 1
  [[ $(timeout 60 tesseract "$home/main.png" - --psm 3 2>/dev/null) == *"$1"* ]]
}
waits_for "$appear_timeout_s" "offline screen in the main window" main_says 'reach Zuvor'
convert "$home/main.ppm" "$artifacts/offline-stop-main.png"

# Back once the page has seen it gone: the upload that failed waits for
# the page's next health check to find the backend.
resume_backend

completed() {
  [[ $(shares | jq -r --arg id "$draft" '.[] | select(.id == $id) | .status') == active ]]
}
waits_for "$upload_timeout_s" "upload of the recording into $draft after the backend came back" completed
videos=$(shares | jq -c '[.[] | select(.contentType == "video/mp4") | .id]')
[[ $videos == "[\"$draft\"]" ]] || fail "video shares: $videos, not the recording's draft $draft alone"
curl -sf -o "$artifacts/offline-stop.mp4" "$backend/__fake/e2e/object/$draft" ||
  fail "no object in storage for $draft"
probe=$(ffprobe -v error -show_entries stream=codec_type -of json "$artifacts/offline-stop.mp4") ||
  fail "ffprobe cannot read the stored recording"
[[ $(jq -c '[.streams[].codec_type] | sort' <<<"$probe") == '["audio","video"]' ]] ||
  fail "streams: $(jq -c '[.streams[].codec_type]' <<<"$probe")"
duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$artifacts/offline-stop.mp4")
# At least the time before the backend went away; at most the time the
# recorder ran.
awk -v d="$duration" -v r="$record_s" -v t="$tolerance_s" -v ran="$ran" 'BEGIN { exit !(d >= r - t && d <= ran + t) }' ||
  fail "the video lasts $duration s; recorded at least $record_s s, the recorder ran $ran s"
# Nothing of the upload reached the backend before it came back: the
# completion is logged once.
completions=$(backend_requests | grep -c "^PATCH /api/shares/$draft/complete\$")
[[ $completions == 1 ]] || fail "$completions completions of $draft"
echo "recording $draft stopped while the backend was away (clicked at $clicked), uploaded after it came back: $duration s of $ran s"
