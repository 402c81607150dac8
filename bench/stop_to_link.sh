#!/usr/bin/env bash
# Stop to link: the time from the Stop click on the recorder controls to the
# post-capture panel showing the new recording's link, for a full-screen
# recording with the microphone of the given length, in the real program
# signed in against the fake backend with its storage on the S3 test
# server, all on loopback (the runs of tests/e2e, which this reuses: it
# starts its own session). RUNS recordings one after another in one
# program; prints each with where its time went, then min/median/max and
# the goal.
#   bash bench/stop_to_link.sh build/src/bin/zuvor/zuvor [RECORD_SECONDS [RUNS]]
# (60 s and 3 runs unless told; a 20-minute take is worth one run.)
# What the time covers: the recorder's stop and file finalisation, the
# page's hand-over to the upload, the share's upload into storage, the
# completion at the backend and the panel's window being mapped, as xdotool
# sees it (polled every 20 ms). Each run's split comes from the program's
# own lines ("[capture] recording stopped", "[recording] stopped in",
# "[upload] upload_perf"), each stamped with its arrival, and from the
# backend's request log put on the same clock; after the panel the run
# waits for the work that follows the link (the thumbnail, the keyframes
# and the transcript's audio at the backend) and prints when each came.
# With ZUVOR_BENCH_LOG=FILE the program's output is kept there.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
record_s=${2:-60}
runs=${3:-3}
# The goal on loopback, in milliseconds.
readonly goal_ms=2000
# The work after the link may take this long before the run gives up on it.
readonly follow_up_timeout_s=600
log=${ZUVOR_BENCH_LOG:-$home/stop_to_link.log}
: >"$log"

# The program's output goes to the log with each line's arrival time.
stamped=1

# ms_since EPOCH_FROM EPOCH_TO
ms_since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

# The backend's request log on the wall clock: "EPOCH_SECONDS METHOD PATH".
timed_requests() {
  local clock offset
  clock=$(curl -sf "$backend/__fake/e2e/clock") || return 1
  offset=$(jq -r '.epochMs - .at' <<<"$clock")
  curl -sf "$backend/__fake/requests" |
    jq -r --argjson o "$offset" '.[] | "\((.at + $o) / 1000) \(.method) \(.path)"'
}

# The first line of the log after EPOCH matching the regular expression:
# "EPOCH_SECONDS TEXT".
line_after() { awk -v t="$1" -v re="$2" '$1 > t && $0 ~ re { print; exit }' "$log"; }

# has_attachment SHARE KIND: true once the share has a non-empty attachment of
# that kind at the backend.
has_attachment() {
  shares | jq -e --arg id "$1" --arg kind "$2" \
    '.[] | select(.id == $id) | [.attachments[] | select(.bytes > 0) | .kind] | index($kind) != null' >/dev/null
}

start_signed_in "$program"
animate_desktop

times=()
for run in $(seq "$runs"); do
  bar=$(arm_recording)
  start_recording "$bar"
  started=$(recording_started_at) || fail "no recording file"
  clicked=$(stop_at "$bar" "$(awk -v s="$started" -v r="$record_s" 'BEGIN { printf "%.3f", s + r }')")
  deadline=$((SECONDS + upload_timeout_s + record_s))
  until panel=$(window_of_role post-capture-hud); do
    ((SECONDS < deadline)) || fail "no post-capture panel within $((upload_timeout_s + record_s)) s"
    sleep 0.02
  done
  shown=$EPOCHREALTIME
  ms=$(ms_since "$clicked" "$shown")
  times+=("$ms")
  echo "run $run: ${record_s} s recording, stop to link ${ms} ms"

  # Where the time went, each step's end after the click.
  native=$(line_after "$clicked" '\[capture\] recording stopped')
  page=$(line_after "$clicked" '\[recording\] stopped in')
  perf=$(line_after "$clicked" '\[upload\] upload_perf')
  [[ -n $native ]] && echo "  native stop done   +$(ms_since "$clicked" "${native%% *}") ms (${native#* \[capture\] recording stopped: })"
  [[ -n $page ]] && echo "  page has the file  +$(ms_since "$clicked" "${page%% *}") ms"
  if [[ -n $perf ]]; then
    echo "  upload phases      $(sed 's/^[^{]*//' <<<"$perf" | jq -c '{total_ms, compress_ms, create_ms, audio_extract_ms, upload_ms, finalize_ms, bytes_total, bytes_per_sec}' 2>/dev/null)"
  fi
  # The share button copies the link and closes the panel for the next run.
  waits_for "$appear_timeout_s" "share button on the panel" click_share_on_panel "$panel"
  panel_gone() { ! window_of_role post-capture-hud >/dev/null; }
  waits_for 30 "panel closing after its share button" panel_gone

  # The work that follows the link still happens: the thumbnail, the
  # keyframes and (with the microphone) the transcript's audio, whole or in
  # chunks, reach the backend.
  id=$(shares | jq -r '[.[] | select(.status == "active" and .contentType == "video/mp4")] | last | .id')
  thumbnail_put() { requested "^PUT /api/shares/$id/thumbnail"; }
  waits_for "$follow_up_timeout_s" "thumbnail of $id at the backend" thumbnail_put
  waits_for "$follow_up_timeout_s" "keyframes of $id at the backend" has_attachment "$id" keyframes
  audio_sent() { has_attachment "$id" audio || has_attachment "$id" transcript-chunk; }
  waits_for "$follow_up_timeout_s" "transcript audio of $id at the backend" audio_sent
  while read -r at method path; do
    awk -v a="$at" -v c="$clicked" 'BEGIN { exit !(a > c) }' || continue
    echo "  backend            +$(ms_since "$clicked" "$at") ms $method ${path%%\?*}"
  done < <(timed_requests | grep -E " (POST|PATCH|PUT) /api/shares/$id/(upload/start|complete|audio|transcript-chunk|thumbnail|keyframes|audio-track-absent)")
  echo "  panel shown        +${ms} ms"

done

read -r min median max < <(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }')
echo "stop to link (${record_s} s recording, ${runs} runs): min ${min} ms, median ${median} ms, max ${max} ms; goal < ${goal_ms} ms: $( ((median < goal_ms)) && echo met || echo missed)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
