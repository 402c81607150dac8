#!/usr/bin/env bash
# The library's pictures with many cards loaded: COUNT (1000) Zuvos seeded
# at the fake backend, each with a preview picture, served in one page (the
# seed's page size) as after "Load more" to the end. Each of RUNS (3) runs
# starts the program signed in with an empty web view data folder (no
# picture in Cache Storage or in WebKit's HTTP cache: every picture comes
# from the backend), then takes three figures, each the page's own from its
# lines (a test build's library):
#   first:  the library route's mount to its first card picture drawn
#           ("[library] mounted", "[library] first card picture painted");
#   middle: after a mouse wheel scroll (xdotool, one notch every DELAY_MS,
#           10) from the top to the middle of the grid, the scroll's last
#           event to the first frame in which every card on the screen has
#           its picture ("[library] screen pictures ... ms=");
#   end:    the same after a scroll on to the end.
# Beside each, the picture reads the backend answered in that step. Prints
# each run, min/median/max of each figure and the machine's load (the
# machine is shared: the figures swing with it).
#   bash bench/library_pictures.sh build/src/bin/zuvor/zuvor [RUNS [COUNT [DELAY_MS]]]
# It starts its own session (the runs of tests/e2e). $ZUVOR_BENCH_LOG keeps
# the program's output, each line with its arrival time.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
runs=${2:-3}
count=${3:-1000}
delay_ms=${4:-10}
# Notches of the calibration scroll, which measures a notch's distance.
readonly probe_notches=20
# The page logs the screen's pictures once no scroll event came for this
# long (web/src/library/perf.ts); the wait for its line is longer.
readonly scroll_end_s=1
# The web view's data folder (Cache Storage, the HTTP cache), emptied
# before each start.
readonly webview_data=$XDG_DATA_HOME/com.tarvelin.zuvor/webkit
log=${ZUVOR_BENCH_LOG:-$home/library_pictures.log}
: >"$log"

# The program's output goes to the log with each line's arrival time.
stamped=1
lines_of() { grep -c "\\[library\\] $1" "$log" || true; }
# The fields of the page's last "screen pictures" line: "cards missing top ms".
last_screen() {
  grep '\[library\] screen pictures' "$log" | tail -n 1 |
    sed -n 's/.*cards=\([0-9]*\) missing=\([0-9]*\) top=\([0-9]*\) ms=\([0-9]*\).*/\1 \2 \3 \4/p'
}
# wheel NOTCHES: wheel notches down over the grid; waits for the page's
# lines on the scroll and on the screen's pictures after them and prints
# the latter's fields.
wheel() {
  local pictures scrolls
  pictures=$(lines_of 'screen pictures')
  scrolls=$(lines_of 'scroll frames=')
  xdotool click --repeat "$1" --delay "$delay_ms" 5
  more() { (($(lines_of 'screen pictures') > pictures && $(lines_of 'scroll frames=') > scrolls)); }
  waits_for "$upload_timeout_s" "the screen's pictures after the scroll" more
  last_screen
}
# The scroll's place and end, from the page's scroll meter: "top end".
scroll_place() {
  grep '\[library\] scroll frames=' "$log" | tail -n 1 |
    sed -n 's/.*top=\([0-9]*\) end=\([0-9]*\).*/\1 \2/p'
}

start_backend
curl -sf -X POST -H 'content-type: application/json' \
  -d "{\"userId\":\"user_e2e\",\"count\":$count,\"hoursApart\":1,\"pageSize\":$count}" \
  "$backend/__fake/library/seed" >/dev/null || fail "the backend took no seed"
seed_account user_e2e "$refresh"

firsts=()
middles=()
ends=()
for run in $(seq "$runs"); do
  rm -rf "$webview_data"
  painted_before=$(lines_of 'first card picture painted')
  reads_before=$(thumb_reads)
  start_program "$program"
  main=$(wait_role main)
  painted() { (($(lines_of 'first card picture painted') > painted_before)); }
  waits_for "$upload_timeout_s" "run $run: the first card picture" painted
  first=$(grep '\[library\] first card picture painted' "$log" | tail -n 1 |
    sed -n 's/.*, \([0-9]*\) ms after the mount.*/\1/p')
  # The first screen's downloads end before the scroll.
  sleep "$scroll_end_s"
  read -r _ _ width height <<<"$(geometry_of "$main")"
  xdotool mousemove --window "$main" $((width / 2)) $((height * 2 / 3))
  first_reads=$(($(thumb_reads) - reads_before))

  # A notch's distance and the grid's end (the first run's, the same after).
  read -r _ _ _ probe_ms < <(wheel "$probe_notches")
  read -r top end < <(scroll_place)
  ((top > 0 && end > 0)) || fail "run $run: the calibration scroll moved nothing"
  per_notch=$((top / probe_notches))
  reads_before=$(thumb_reads)
  read -r cards missing mid_top mid_ms < <(wheel $(((end / 2 - top) / per_notch)))
  ((missing == 0)) || fail "run $run: $missing of $cards cards in the middle showed no picture"
  mid_reads=$(($(thumb_reads) - reads_before))
  reads_before=$(thumb_reads)
  read -r cards missing end_top end_ms < <(wheel $(((end - mid_top) / per_notch + probe_notches)))
  ((missing == 0)) || fail "run $run: $missing of $cards cards at the end showed no picture"
  ((end_top + per_notch >= end)) || fail "run $run: the scroll stopped at $end_top px of $end"
  end_reads=$(($(thumb_reads) - reads_before))
  firsts+=("$first")
  middles+=("$mid_ms")
  ends+=("$end_ms")
  echo "run $run: first picture ${first} ms after the mount ($first_reads reads); middle (${mid_top} px of ${end}) ${mid_ms} ms after the scroll ($mid_reads reads); end ${end_ms} ms ($end_reads reads); calibration scroll ${probe_ms} ms"
  stop_program
done

spread() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "min %d ms, median %d ms, max %d ms", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
echo "library pictures, $count cards (${runs} runs from an empty cache):"
echo "  mount to first card picture: $(spread "${firsts[@]}")"
echo "  scroll to the middle, to every card on the screen with its picture: $(spread "${middles[@]}")"
echo "  scroll to the end, the same: $(spread "${ends[@]}")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
