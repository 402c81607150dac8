#!/usr/bin/env bash
# Screenshot hotkey to stored object: the time from the full-screen
# screenshot hotkey (Super+Shift+1, typed with xdotool) to the screenshot
# stored in object storage, in the real program signed in against the fake
# backend with its storage on the S3 test server, all on loopback (the runs
# of tests/e2e, which this reuses: it starts its own session). The page
# completes the share at the backend once storage has answered its PUT; the
# end is the first look (every 20 ms, a look takes 10-20 ms) at the
# backend's shares that finds the new one complete, so the figure is at
# most a look late. One screenshot first that is not counted (the page's
# first capture loads what it needs), then RUNS (5) timed ones; prints
# each, then min/median/max and the goal.
#   bash bench/screenshot_to_storage.sh build/src/bin/zuvor/zuvor [RUNS]
# The program's output, each line with the time it arrived, is kept in
# $ZUVOR_BENCH_LOG when that is set (where the time goes, from its log
# lines).
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
runs=${2:-5}
# The goal on loopback, in milliseconds.
readonly goal_ms=1000
# Between runs: the last run's background work (its thumbnail) is over.
readonly settle_s=3
log=${ZUVOR_BENCH_LOG:-$home/screenshot_to_storage.log}
: >"$log"

# The program's output goes to the log with each line's arrival time.
stamped=1

start_signed_in "$program"

# The screenshots stored and completed at the backend.
completions() { shares | jq '[.[] | select(.status == "active" and .contentType == "image/webp")] | length'; }

# The warm-up screenshot: typed again until the page's capture entry takes it.
deadline=$((SECONDS + appear_timeout_s))
until (($(completions) > 0)); do
  ((SECONDS < deadline)) || fail "the hotkey stored no screenshot: $(backend_requests | tr '\n' ' ')"
  requested '^POST /api/shares$' || xdotool key super+shift+1
  sleep 1
done
sleep "$settle_s"

times=()
for run in $(seq "$runs"); do
  before=$(completions)
  pressed=$EPOCHREALTIME
  xdotool key super+shift+1
  deadline=$((SECONDS + upload_timeout_s))
  until (($(completions) > before)); do
    ((SECONDS < deadline)) || fail "run $run: no screenshot stored within $upload_timeout_s s"
    sleep 0.02
  done
  stored=$(awk -v p="$pressed" -v s="$EPOCHREALTIME" 'BEGIN { printf "%d", (s - p) * 1000 }')
  times+=("$stored")
  echo "run $run: key at $pressed, stored after ${stored} ms"
  sleep "$settle_s"
done

read -r min median max < <(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }')
echo "screenshot hotkey to stored object (${runs} runs): min ${min} ms, median ${median} ms, max ${max} ms; goal <= ${goal_ms} ms: $( ((median <= goal_ms)) && echo met || echo missed)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
