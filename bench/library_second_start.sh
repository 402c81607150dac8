#!/usr/bin/env bash
# The library's second start: with COUNT (40) Zuvos seeded at the fake
# backend, each with a preview picture, the program starts once signed in
# (the library reads the pictures and keeps them in the web view's Cache
# Storage, in the program's data folder), stops, and starts again RUNS (5)
# times. Each restart's figure is the page's own: from the library route's
# mount to its first card picture decoded and drawn in a frame (its
# "[library] mounted" and "[library] first card picture painted" lines);
# the spawn to the mount is printed beside it. A restart must read no
# picture from the backend. Prints each run, min/median/max and the goal.
#   bash bench/library_second_start.sh build/src/bin/zuvor/zuvor [RUNS [COUNT]]
# It starts its own session (the runs of tests/e2e). $ZUVOR_BENCH_LOG keeps
# the program's output, each line with its arrival time.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
runs=${2:-5}
count=${3:-40}
# The goal, mount to first picture, in milliseconds.
readonly goal_ms=1500
# After the first start's pictures arrived: the page's writes into Cache
# Storage are done well within this.
readonly cache_settle_s=3
log=${ZUVOR_BENCH_LOG:-$home/library_second_start.log}
: >"$log"

# The program's output goes to the log with each line's arrival time.
stamped=1
painted_lines() { grep -c '\[library\] first card picture painted' "$log" || true; }
painted_more() { (($(painted_lines) > painted_before)); }

start_backend
curl -sf -X POST -H 'content-type: application/json' \
  -d "{\"userId\":\"user_e2e\",\"count\":$count,\"color\":\"#1fb8a6\",\"hoursApart\":2}" \
  "$backend/__fake/library/seed" >/dev/null || fail "the backend took no seed"
seed_account user_e2e "$refresh"

# The first start fills the cache.
painted_before=0
start_program "$program"
main=$(wait_role main)
waits_for "$upload_timeout_s" "the first start's first card picture" painted_more
first_page=$((count < 24 ? count : 24))
enough_reads() { (($(thumb_reads) >= first_page)); }
waits_for "$upload_timeout_s" "the first page's picture reads" enough_reads
sleep "$cache_settle_s"
first_reads=$(thumb_reads)
echo "first start: $(grep '\[library\] first card picture painted' "$log" | tail -n 1 | sed 's/.*painted at //'), $first_reads picture reads"

times=()
for run in $(seq "$runs"); do
  stop_program
  painted_before=$(painted_lines)
  spawned=$EPOCHREALTIME
  start_program "$program"
  waits_for "$appear_timeout_s" "run $run: the first card picture" painted_more
  line=$(grep '\[library\] first card picture painted' "$log" | tail -n 1)
  ms=$(sed -n 's/.*, \([0-9]*\) ms after the mount.*/\1/p' <<<"$line")
  mounted=$(grep '\[library\] mounted at' "$log" | tail -n 1 | cut -d' ' -f1)
  to_mount=$(awk -v a="$spawned" -v b="$mounted" 'BEGIN { printf "%d", (b - a) * 1000 }')
  reads=$(($(thumb_reads) - first_reads))
  ((reads == 0)) || fail "run $run: the restart read $reads pictures from the backend"
  times+=("$ms")
  echo "run $run: mount to first card picture ${ms} ms (spawn to mount ${to_mount} ms), no picture read"
  sleep "$cache_settle_s"
done

read -r min median max < <(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }')
echo "library second start, mount to first card picture (${runs} runs, $count Zuvos): min ${min} ms, median ${median} ms, max ${max} ms; goal <= ${goal_ms} ms: $( ((median <= goal_ms)) && echo met || echo missed)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
