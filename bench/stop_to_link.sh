#!/usr/bin/env bash
# Stop to link: the time from the Stop click on the recorder controls to the
# post-capture panel showing the new recording's link, for a 60 s
# full-screen recording with the microphone, in the real program signed in
# against the fake backend with its storage on the S3 test server, all on
# loopback (the runs of tests/e2e, which this reuses: it starts its own
# session). Three recordings one after another in one program; prints each,
# then min/median/max and the goal.
#   bash bench/stop_to_link.sh build/src/bin/zuvor/zuvor [RECORD_SECONDS]
# What the time covers: the recorder's stop and file finalisation, the
# page's hand-over to the upload (quiet-audio repair, compression check),
# the share's upload into storage, the completion at the backend and the
# panel's window being mapped, as xdotool sees it (polled every 20 ms).
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
record_s=${2:-60}
readonly runs=3
# The goal on loopback, in milliseconds.
readonly goal_ms=2000
log=$home/stop_to_link.log
: >"$log"

start_signed_in "$program"
animate_desktop

times=()
for run in $(seq "$runs"); do
  bar=$(arm_recording)
  start_recording "$bar"
  started=$(recording_started_at) || fail "no recording file"
  clicked=$(stop_at "$bar" "$(awk -v s="$started" -v r="$record_s" 'BEGIN { printf "%.3f", s + r }')")
  deadline=$((SECONDS + upload_timeout_s))
  until panel=$(window_of_role post-capture-hud); do
    ((SECONDS < deadline)) || fail "no post-capture panel within $upload_timeout_s s"
    sleep 0.02
  done
  shown=$EPOCHREALTIME
  ms=$(awk -v a="$clicked" -v b="$shown" 'BEGIN { printf "%d", (b - a) * 1000 }')
  times+=("$ms")
  echo "run $run: ${record_s} s recording, stop to link ${ms} ms"
  # The share button copies the link and closes the panel for the next run.
  waits_for "$appear_timeout_s" "share button on the panel" click_share_on_panel "$panel"
  panel_gone() { ! window_of_role post-capture-hud >/dev/null; }
  waits_for 30 "panel closing after its share button" panel_gone
done

read -r min median max < <(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }')
echo "stop to link (${record_s} s recording, ${runs} runs): min ${min} ms, median ${median} ms, max ${max} ms; goal < ${goal_ms} ms: $( ((median < goal_ms)) && echo met || echo missed)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
