#!/usr/bin/env bash
# The library's scroll with many cards loaded: COUNT (1000) Zuvos seeded at
# the fake backend, each with a preview picture of its own colour, served
# in one page (the seed's page size) so the library holds them all at once
# as after its "Load more" to the end; once the pictures it reads for the
# first screens (the 96 cards nearest the screen) have arrived, the main
# window's grid is scrolled from top to bottom by mouse wheel
# notches (xdotool, one every DELAY_MS, 10) RUNS (3) times. The figure is
# the page's own: a test build's library counts the animation frames of
# each scroll (its "[library] scroll frames=... fps=..." lines, frames of
# the scroll only). Prints each run's frames per second and its longest
# frame, min/median/max and the goal.
#   bash bench/library_scroll.sh build/src/bin/zuvor/zuvor [RUNS [COUNT [DELAY_MS]]]
# It starts its own session (the runs of tests/e2e). $ZUVOR_BENCH_LOG keeps
# the program's output, each line with its arrival time.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
runs=${2:-3}
count=${3:-1000}
delay_ms=${4:-10}
# The goal in frames per second.
readonly goal_fps=30
# The page ends a scroll's count this long after its last scroll event
# (web/src/library/perf.ts); the wait after a scroll is longer.
readonly scroll_end_s=1
# Notches of the calibration scroll, which measures a notch's distance.
readonly probe_notches=20
# The library reads the pictures of this many cards nearest the screen
# once the screen rests (web/src/library/previews.ts, kPreloadPerPass);
# cards that only fly past keep their kind's icon.
readonly preload_per_pass=96
log=${ZUVOR_BENCH_LOG:-$home/library_scroll.log}
: >"$log"

# The program's output goes to the log with each line's arrival time.
stamped=1
all_read() { (($(thumb_reads) >= (count < preload_per_pass ? count : preload_per_pass))); }
scroll_lines() { grep -c '\[library\] scroll frames=' "$log" || true; }
# The scroll lines after line number $1 of them, as "frames ms longest top end".
scrolls_since() {
  grep '\[library\] scroll frames=' "$log" | tail -n +$(($1 + 1)) |
    sed -n 's/.*frames=\([0-9]*\) ms=\([0-9]*\) fps=[0-9.]* longest_ms=\([0-9]*\) top=\([0-9]*\) end=\([0-9]*\).*/\1 \2 \3 \4 \5/p'
}
# scroll BUTTON NOTCHES: wheel notches (4 up, 5 down) over the grid, then
# the page's count of them ended; prints the scroll lines they made.
scroll() {
  local before
  before=$(scroll_lines)
  xdotool click --repeat "$2" --delay "$delay_ms" "$1"
  scrolled() { (($(scroll_lines) > before)); }
  waits_for "$appear_timeout_s" "the page's count of a scroll" scrolled
  sleep "$scroll_end_s"
  scrolls_since "$before"
}

start_backend
curl -sf -X POST -H 'content-type: application/json' \
  -d "{\"userId\":\"user_e2e\",\"count\":$count,\"hoursApart\":1,\"pageSize\":$count}" \
  "$backend/__fake/library/seed" >/dev/null || fail "the backend took no seed"
seed_account user_e2e "$refresh"
start_program "$program"
main=$(wait_role main)
waits_for "$appear_timeout_s" "the library's first page" requested '^GET /api/library/bootstrap'
waits_for "$upload_timeout_s" "the first $preload_per_pass pictures read" all_read
read -r _ _ width height <<<"$(geometry_of "$main")"
xdotool mousemove --window "$main" $((width / 2)) $((height * 2 / 3))
sleep "$scroll_end_s"

# A notch's distance, then enough notches for the whole grid and a margin.
read -r _ _ _ top end < <(scroll 5 "$probe_notches" | tail -n 1)
((top > 0)) || fail "the calibration scroll moved nothing"
notches=$((end * probe_notches / top * 11 / 10 + probe_notches))
echo "$count cards: the page scrolls $end px, $((top / probe_notches)) px a notch; $notches notches a run, one every $delay_ms ms"

fps_runs=()
for run in $(seq "$runs"); do
  scroll 4 "$notches" >/dev/null
  read -r frames ms longest top end < <(scroll 5 "$notches" |
    awk '{ f += $1; m += $2; if ($3 > l) l = $3; t = $4; e = $5 } END { print f, m, l, t, e }')
  ((frames > 1 && ms > 0)) || fail "run $run: the page counted no scroll frames"
  ((top >= end)) || fail "run $run: the scroll stopped at $top px of $end"
  fps=$(awk -v f="$frames" -v m="$ms" 'BEGIN { printf "%.1f", (f - 1) * 1000 / m }')
  fps_runs+=("$fps")
  echo "run $run: $frames frames in $ms ms: $fps fps, longest frame $longest ms"
done

read -r min median max < <(printf '%s\n' "${fps_runs[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }')
echo "library scroll, $count cards top to bottom (${runs} runs): min ${min} fps, median ${median} fps, max ${max} fps; goal >= ${goal_fps} fps: $(awk -v m="$median" -v g="$goal_fps" 'BEGIN { print (m >= g ? "met" : "missed") }')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
